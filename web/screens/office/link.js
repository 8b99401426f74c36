// This computer's link to the office's main device, as the sign-in screen
// shows it: linked or working alone, and the way to link (found on the
// network or given by address, with the code the main device shows), to
// link again and to unlink. Linking and unlinking load the page again: the
// page reads the link once per load and sends its commands by it.
import { call } from '../../lib/call.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { linked, session } from '../../lib/session.js';
import { button, confirmDialog, field, form, input, openDialog } from '../../lib/ui.js';

export const style = () => loadStyle(new URL('./office.css', import.meta.url));

// The main device's name and address as the link holds them.
export function mainDevice(link) {
  const address = String(link.server).replace(/^http:\/\//, '');
  return [link.name ? `«${link.name}» ` : '', h('span', { class: 'code', dir: 'ltr' }, address)];
}

// The strip under the sign-in forms.
export function linkStrip() {
  style();
  const link = session.link;
  if (!linked()) {
    return h(
      'div',
      { class: 'link-strip', id: 'link-strip', 'data-linked': 'no' },
      h('span', { class: 'link-state' }, 'هذا الجهاز يعمل وحده ببياناته'),
      button('ربط بجهاز رئيسي', () => openLinkDialog(), { kind: 'ghost', iconName: 'link', id: 'open-link' }),
    );
  }
  return h(
    'div',
    { class: 'link-strip linked', id: 'link-strip', 'data-linked': 'yes' },
    h('span', { class: 'link-state' }, 'متصل بالجهاز الرئيسي ', mainDevice(link)),
    link.paired ? null : h('span', { class: 'tag off', id: 'link-unpaired' }, 'الربط ملغى — اربطه بكود جديد'),
    h(
      'span',
      { class: 'actions' },
      button('تغيير', () => openLinkDialog(), { kind: 'ghost', iconName: 'link', id: 'open-link' }),
      button('فك الربط', unlink, { kind: 'ghost danger', iconName: 'ban', id: 'unlink' }),
    ),
  );
}

async function unlink() {
  const yes = await confirmDialog(
    'فك الربط',
    'يرجع هذا الجهاز للعمل وحده ببياناته هو. يبقى الجهاز في قائمة الجهاز الرئيسي حتى يلغي المدير ربطه من هناك.',
    'فك الربط',
  );
  if (!yes) return;
  const status = await call('net_client_set', { server: null, code: null, name: null });
  if (status !== undefined) location.reload();
}

// The dialog that links this computer: the main devices that answer on the
// office network, the address and the code.
export function openLinkDialog() {
  style();
  const found = h('div', { class: 'found', id: 'found-devices' });
  const search = button('ابحث في الشبكة', discover, { iconName: 'search', id: 'net-discover' });

  async function discover() {
    search.disabled = true;
    search.classList.add('busy');
    fill(found, h('p', { class: 'empty' }, 'جاري البحث عن الجهاز الرئيسي…'));
    const devices = await call('net_discover', {});
    search.disabled = false;
    search.classList.remove('busy');
    if (devices === undefined) return fill(found);
    if (devices.length === 0)
      return fill(found, h('p', { class: 'empty' }, 'لم يرد جهاز رئيسي — اكتب عنوانه كما يظهر عنده'));
    fill(
      found,
      devices.map((d) =>
        h(
          'button',
          {
            type: 'button',
            class: 'found-device',
            'data-addr': d.addr,
            onclick: () => {
              f.elements.server.value = d.addr;
              for (const b of found.querySelectorAll('.found-device'))
                b.classList.toggle('chosen', b.dataset.addr === d.addr);
              f.elements.code.focus();
            },
          },
          h('strong', {}, d.name),
          h('span', { class: 'code', dir: 'ltr' }, d.addr),
        ),
      ),
    );
  }

  const label = h('span', {}, 'ربط');
  const submit = h('button', { class: 'btn primary', type: 'submit', id: 'link-submit' }, label);
  const f = form(
    { id: 'link-form' },
    [
      h('div', { class: 'found-head' }, h('span', {}, 'الأجهزة الرئيسية على شبكة المكتب'), search),
      found,
      field(
        'عنوان الجهاز الرئيسي',
        input('server', { required: true, dir: 'ltr', placeholder: '192.168.1.5', id: 'link-server' }),
      ),
      field(
        'كود الربط',
        input('code', { required: true, dir: 'ltr', inputmode: 'numeric', placeholder: '1234 5678', id: 'link-code' }),
        'يظهر على الجهاز الرئيسي عند «ربط جهاز جديد»، ويصلح لمرة واحدة خلال 10 دقائق',
      ),
      h(
        'div',
        { class: 'actions' },
        submit,
        button('رجوع', () => d.leave()),
      ),
    ],
    async (data) => {
      label.textContent = 'جاري الربط…';
      const status = await call('net_client_set', { server: data.server, code: data.code, name: null });
      label.textContent = 'ربط';
      if (status === undefined) return;
      d.close();
      location.reload();
    },
  );
  if (linked()) f.elements.server.value = String(session.link.server).replace(/^http:\/\//, '');
  const d = openDialog('ربط بالجهاز الرئيسي', f, { id: 'link-dialog' });
  discover();
  return d;
}
