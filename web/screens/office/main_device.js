// The office network for administrators: this computer as the office's main
// device (the switch, whether it serves and under which addresses, the start
// error, the open sessions), a pairing code for a new computer with the time
// it stays valid, and the linked computers with the way to revoke one. On a
// computer linked to a main device the screen shows that link instead.
import { call, errorNodes, quiet, showNotice } from '../../lib/call.js';
import { shownTime } from '../../lib/clock.js';
import { fill, h } from '../../lib/dom.js';
import { linked, session } from '../../lib/session.js';
import { button, confirmDialog, empty, section, table } from '../../lib/ui.js';
import { mainDevice, openLinkDialog, style } from './link.js';

// The status and the list are read again this often while the screen shows
// (new computers, last seen, sessions).
const REFRESH_MS = 5000;

export async function mount(root) {
  await style();
  if (linked()) {
    fill(root, linkedView());
    return undefined;
  }
  const status = await call('net_server_status', {});
  if (status === undefined) return undefined;
  const devices = await call('net_devices', {});
  if (devices === undefined) return undefined;

  const server = h('div', { class: 'server-state', id: 'server-state' });
  const toggle = h('input', { type: 'checkbox', id: 'net-server-switch', role: 'switch', onchange: switched });
  const pairing = h('div', { class: 'pair-code', id: 'pair-code', hidden: true });
  const newCode = button('ربط جهاز جديد', makeCode, { kind: 'primary', iconName: 'plus', id: 'new-pair-code' });
  const list = h('div', { class: 'table-holder', id: 'device-list' });
  const linkHere = h(
    'p',
    { class: 'link-here', id: 'link-here' },
    'أو اربط هذا الجهاز بجهاز رئيسي آخر في المكتب: ',
    button('ربط بجهاز رئيسي', () => openLinkDialog(), { kind: 'ghost', iconName: 'link', id: 'open-link' }),
  );

  function showStatus(s) {
    toggle.checked = s.enabled;
    const running = s.port != null;
    newCode.disabled = !running;
    linkHere.hidden = s.enabled || running;
    fill(
      server,
      h(
        'p',
        { class: running ? 'state on' : 'state off', id: 'server-running' },
        running ? `يعمل الآن — المنفذ ${s.port}` : s.enabled ? 'مطلوب تشغيله لكنه لا يعمل' : 'متوقف',
      ),
      s.error ? h('p', { class: 'state-error', id: 'server-error' }, errorNodes(s.error)) : null,
      running
        ? h(
            'div',
            { class: 'addresses' },
            h('span', {}, 'عناوين هذا الجهاز على الشبكة:'),
            s.urls.length
              ? h(
                  'ul',
                  { id: 'server-urls' },
                  s.urls.map((u) => h('li', {}, h('span', { class: 'code', dir: 'ltr' }, u))),
                )
              : h('span', { class: 'muted' }, 'لا يوجد عنوان شبكة'),
          )
        : null,
      running ? h('p', { class: 'muted', id: 'server-sessions' }, `جلسات مفتوحة من أجهزة أخرى: ${s.sessions}`) : null,
    );
    if (!running) hideCode();
  }

  function showDevices(rows) {
    list.dataset.count = String(rows.length);
    const added = pairedSince && rows.find((d) => !pairedSince.has(d.id));
    if (added) codeUsed(added);
    known = new Set(rows.map((d) => d.id));
    fill(
      list,
      rows.length === 0
        ? empty('لا توجد أجهزة مربوطة بعد')
        : table(
            [
              { label: 'الجهاز' },
              { label: 'رُبط في', className: 'num' },
              { label: 'آخر اتصال', className: 'num' },
              { label: '', className: 'row-actions' },
            ],
            rows.map((d) => ({
              attrs: { class: 'device-row', 'data-id': d.id },
              cells: [
                d.name || '—',
                h('span', { class: 'code', dir: 'ltr' }, timeText(d.created)),
                d.last_seen ? h('span', { class: 'code', dir: 'ltr' }, timeText(d.last_seen)) : 'لم يتصل بعد',
                button('إلغاء الربط', () => revoke(d), {
                  iconName: 'ban',
                  iconOnly: true,
                  kind: 'ghost danger revoke',
                }),
              ],
            })),
            { id: 'device-table' },
          ),
    );
  }

  async function switched() {
    const on = toggle.checked;
    toggle.disabled = true;
    const s = await call('net_server_enable', { on });
    toggle.disabled = false;
    // A refused or failed start: the state as it is now.
    showStatus(s ?? (await quiet('net_server_status', {})) ?? { ...status, enabled: !on });
  }

  // The code with the time it stays valid, counted down here. A code is
  // good for one computer: once a computer the list did not have shows up,
  // the code is spent.
  let countdown = 0;
  let known = new Set(devices.map((d) => d.id));
  let pairedSince = null;
  const left = h('span', { class: 'code-left', id: 'pair-code-left' });
  function hideCode() {
    clearInterval(countdown);
    pairedSince = null;
    pairing.hidden = true;
  }
  function codeUsed(device) {
    clearInterval(countdown);
    pairedSince = null;
    pairing.classList.add('expired');
    fill(left, `استُخدم الكود لربط «${device.name || device.id}» — لربط جهاز آخر اطلب كودًا جديدًا`);
  }
  async function makeCode() {
    const made = await call('net_pair_code', {});
    if (made === undefined) return;
    clearInterval(countdown);
    pairedSince = known;
    const ends = Date.now() + made.minutes * 60_000;
    const tick = () => {
      const ms = ends - Date.now();
      if (ms <= 0) {
        clearInterval(countdown);
        pairedSince = null;
        pairing.classList.add('expired');
        left.textContent = 'انتهت صلاحية الكود — اطلب كودًا جديدًا';
        return;
      }
      const s = Math.ceil(ms / 1000);
      fill(left, `صالح لمرة واحدة لمدة ${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`);
    };
    pairing.classList.remove('expired');
    fill(
      pairing,
      h('span', { class: 'code-digits', id: 'pair-code-digits', dir: 'ltr' }, made.code),
      left,
      h(
        'small',
        {},
        'على الجهاز الآخر: شاشة الدخول ← «ربط بجهاز رئيسي»، ثم اختر هذا الجهاز أو اكتب عنوانه، واكتب الكود.',
      ),
    );
    pairing.hidden = false;
    tick();
    countdown = setInterval(tick, 1000);
  }

  async function revoke(d) {
    const yes = await confirmDialog(
      'إلغاء ربط جهاز',
      `هل تريد إلغاء ربط «${d.name || d.id}»؟ لن يصل إلى بيانات هذا الجهاز حتى يُربط من جديد بكود جديد.`,
      'إلغاء الربط',
    );
    if (!yes) return;
    if ((await call('net_device_revoke', { id: d.id })) === undefined) return;
    showNotice(`✔ أُلغي ربط ${d.name || d.id}`);
    const rows = await call('net_devices', {});
    if (rows) showDevices(rows);
  }

  fill(
    root,
    h(
      'section',
      { class: 'office', id: 'office' },
      h('div', { class: 'toolbar' }, h('h1', {}, 'شبكة المكتب')),
      section(
        'الجهاز الرئيسي',
        h(
          'label',
          { class: 'switch-row' },
          toggle,
          h('span', { class: 'switch', 'aria-hidden': 'true' }),
          h(
            'span',
            {},
            h('strong', {}, 'الجهاز الرئيسي'),
            h('small', {}, 'أجهزة المكتب الأخرى تتصل بهذا الجهاز وتعمل على بياناته'),
          ),
        ),
        server,
        linkHere,
      ),
      section('ربط جهاز جديد', h('div', { class: 'actions' }, newCode), pairing),
      section('الأجهزة المربوطة', list),
    ),
  );
  showStatus(status);
  showDevices(devices);

  const timer = setInterval(async () => {
    const s = await quiet('net_server_status', {});
    if (s && !toggle.disabled) showStatus(s);
    const rows = await quiet('net_devices', {});
    if (rows) showDevices(rows);
  }, REFRESH_MS);
  return () => {
    clearInterval(timer);
    clearInterval(countdown);
  };
}

// A computer linked to a main device serves nobody: it shows its link.
function linkedView() {
  const link = session.link;
  return h(
    'section',
    { class: 'office', id: 'office' },
    h('div', { class: 'toolbar' }, h('h1', {}, 'شبكة المكتب')),
    section(
      'هذا الجهاز مربوط بجهاز رئيسي',
      h('p', { id: 'linked-to' }, 'يعمل هذا الجهاز على بيانات الجهاز الرئيسي ', mainDevice(link)),
      h('p', { class: 'muted' }, 'تغيير الربط أو فكه من شاشة الدخول.'),
    ),
  );
}

// A device time ("YYYY-MM-DD HH:MM", written at UTC+3) on this computer's clock.
const timeText = (t) => shownTime(t, 'utc+3');
