// Phones on site: the site server's switch and status with the addresses
// phones reach it under, pairing a new phone by its QR code, the paired
// phones (revoking one), and the progress updates phones sent, by project,
// with their photos; an update can be taken back. Everything a phone sent
// (names, notes, uids) is shown as text.
import { call, errorNodes, showNotice } from '../../lib/call.js';
import { shownTime } from '../../lib/clock.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { format } from '../../lib/days.js';
import { withGlyphs } from '../../lib/glyphs.js';
import { showPhoto } from '../records/photos.js';
import { canWrite } from '../../lib/session.js';
import { button, confirmDialog, empty, field, form, input, openDialog, section, select, table } from '../../lib/ui.js';

const PAGE = 60;

export async function mount(root) {
  await loadStyle(new URL('./phones.css', import.meta.url));
  const view = { project: '', limit: PAGE };
  const server = h('div', { id: 'site-server' });
  const phones = h('div', { id: 'phone-list' });
  const updates = h('div', { id: 'site-updates' });
  fill(
    root,
    h(
      'section',
      { id: 'phones' },
      h(
        'div',
        { class: 'toolbar' },
        h('h1', {}, withGlyphs('📱 الموبايل')),
        canWrite()
          ? button('ربط موبايل جديد', () => pairPhone(reload), { kind: 'primary', iconName: 'plus', id: 'pair-phone' })
          : null,
      ),
      section('سيرفر الموقع', server),
      section('الموبايلات المربوطة', phones),
      section('التحديثات اللي وصلت من الموقع', updates),
    ),
  );

  async function reload() {
    await Promise.all([drawServer(server, reload), drawPhones(phones, reload), drawUpdates(updates, view)]);
  }
  await reload();
  // A phone that sent updates was just seen: its line shows it too.
  const onUpdates = () => Promise.all([drawUpdates(updates, view), drawPhones(phones, reload)]);
  document.addEventListener('orvel:site-updates', onUpdates);
  return () => document.removeEventListener('orvel:site-updates', onUpdates);
}

// --- the server ----------------------------------------------------------------

async function drawServer(box, reload) {
  const status = await call('mobile_status');
  if (!status) return;
  const running = status.port != null;
  const toggle = h('input', {
    type: 'checkbox',
    id: 'site-switch',
    checked: status.enabled,
    disabled: !canWrite(),
    onchange: async () => {
      toggle.disabled = true;
      const next = await call('mobile_enable', { on: toggle.checked });
      if (next === undefined) toggle.checked = !toggle.checked;
      await reload();
    },
  });
  fill(
    box,
    h('label', { class: 'field check' }, toggle, h('span', {}, 'الموبايلات توصل لأورفل من واي فاي المكتب')),
    h(
      'p',
      { id: 'site-state' },
      h('span', { class: running ? 'tag ok' : 'tag off' }, running ? 'شغال' : 'واقف'),
      running ? ` على البورت ${status.port}` : null,
    ),
    running && status.urls.length
      ? h(
          'ul',
          { class: 'site-urls', id: 'site-urls' },
          status.urls.map((u) => h('li', { class: 'code', dir: 'ltr' }, u)),
        )
      : null,
    status.error ? h('p', { class: 'site-error', id: 'site-error', role: 'alert' }, errorNodes(status.error)) : null,
    h(
      'p',
      { class: 'hint' },
      'الموبايل بيكلم أورفل من غير تشفير على واي فاي المكتب: اربط الموبايلات على شبكة المكتب بس.',
    ),
  );
}

// --- pairing -------------------------------------------------------------------

// The QR code as a picture: the SVG text the program drew is never put into
// the page as markup.
const qrImage = (svgText) =>
  h('img', {
    class: 'qr',
    id: 'pair-qr',
    alt: 'QR',
    src: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svgText)}`,
  });

function pairPhone(reload) {
  const body = form(
    { id: 'pair-form' },
    [
      field('اسم الموبايل', input('name', { required: true, placeholder: 'مثلاً: موبايل م. فلان' })),
      h(
        'div',
        { class: 'actions' },
        h('button', { class: 'btn primary', type: 'submit' }, 'اعمل الـ QR'),
        button('رجوع', () => d.leave()),
      ),
    ],
    async (data) => {
      const paired = await call('mobile_pair', { name: data.name });
      if (!paired) return;
      fill(
        body,
        h(
          'div',
          { class: 'pair-result' },
          qrImage(paired.svg),
          h('p', {}, 'امسح الـ QR بكاميرا الموبايل وهو على واي فاي المكتب، أو افتح الرابط ده على الموبايل:'),
          h('p', { class: 'code pair-url', id: 'pair-url', dir: 'ltr' }, paired.url),
          paired.ips.length > 1 ? h('p', { class: 'hint' }, `عناوين الجهاز: ${paired.ips.join('، ')}`) : null,
          h(
            'div',
            { class: 'actions' },
            button('تمام', () => d.close(), { kind: 'primary' }),
          ),
        ),
      );
      await reload();
    },
  );
  const d = openDialog('ربط موبايل جديد', body, { id: 'pair-dialog' });
}

// --- paired phones -------------------------------------------------------------

async function drawPhones(box, reload) {
  const list = await call('mobile_devices');
  if (!list) return;
  if (!list.length) {
    fill(box, empty('مفيش موبايلات مربوطة لسه'));
    return;
  }
  fill(
    box,
    table(
      [
        { label: 'الموبايل' },
        { label: 'ربطه' },
        { label: 'اتربط في', className: 'num' },
        { label: 'آخر ظهور', className: 'num' },
        { label: 'الحالة' },
        { label: '', className: 'row-actions' },
      ],
      list.map((d) => ({
        attrs: { class: 'phone-row', 'data-id': d.id },
        cells: [
          d.name,
          d.user_name ?? '—',
          h('span', { class: 'code' }, shownTime(d.created_at)),
          d.last_seen ? h('span', { class: 'code' }, shownTime(d.last_seen)) : '—',
          h('span', { class: d.revoked ? 'tag off' : 'tag ok' }, d.revoked ? 'اتلغى' : 'مربوط'),
          canWrite() && !d.revoked
            ? button('إلغاء الربط', () => revoke(d, reload), { iconName: 'ban', kind: 'ghost revoke-phone' })
            : null,
        ],
      })),
      { id: 'phone-table' },
    ),
  );
}

async function revoke(phone, reload) {
  const yes = await confirmDialog(
    'إلغاء ربط موبايل',
    `«${phone.name}» مش هيقدر يبعت أو يشوف حاجة تاني لحد ما يتربط من جديد.`,
    'إلغاء الربط',
  );
  if (!yes) return;
  if ((await call('mobile_revoke', { id: phone.id })) === undefined) return;
  showNotice(`✔ اتلغى ربط ${phone.name}`);
  await reload();
}

// --- updates from site ---------------------------------------------------------

const percent = (pct) => `${Math.round(pct * 100)}%`;

function whatChanged(u) {
  const parts = [];
  if (u.start != null) parts.push(`بدأ ${format(u.start)}`);
  if (u.finish != null) parts.push(`خلص ${format(u.finish)}`);
  if (u.pct != null) parts.push(percent(u.pct));
  return parts.join(' · ') || '—';
}

async function drawUpdates(box, view) {
  const projects = (await call('list_projects')) ?? [];
  const list = await call('site_updates_list', {
    projectId: view.project === '' ? null : Number(view.project),
    limit: view.limit,
  });
  if (!list) return;
  const chooser = select(
    'project',
    [{ value: '', label: 'كل المشاريع' }, ...projects.map((p) => ({ value: p.id, label: `${p.code} — ${p.name}` }))],
    view.project,
    {
      id: 'updates-project',
      onchange: (e) => {
        view.project = e.target.value;
        view.limit = PAGE;
        drawUpdates(box, view);
      },
    },
  );
  const rows = list.map((u) => updateRow(u, () => drawUpdates(box, view)));
  fill(
    box,
    h('div', { class: 'updates-filter' }, field('المشروع', chooser)),
    list.length
      ? table(
          [
            { label: 'المشروع' },
            { label: 'النشاط' },
            { label: 'التحديث' },
            { label: 'ملاحظة' },
            { label: 'صور' },
            { label: 'من' },
            { label: 'الوقت', className: 'num' },
            { label: '', className: 'row-actions' },
          ],
          rows,
          { id: 'update-table' },
        )
      : empty('مفيش تحديثات من الموقع لسه'),
    list.length >= view.limit && view.limit < 1000
      ? button(
          'اعرض أكتر',
          () => {
            view.limit = Math.min(1000, view.limit + PAGE);
            drawUpdates(box, view);
          },
          { id: 'more-updates' },
        )
      : null,
  );
}

function updateRow(u, redraw) {
  const thumbs = h('div', { class: 'thumbs' });
  loadThumbs(thumbs, u);
  return {
    attrs: { class: u.reverted ? 'update-row reverted' : 'update-row', 'data-uid': u.uid },
    cells: [
      h('span', { class: 'code' }, u.project_code),
      h('span', {}, u.act_name, h('small', { class: 'code act-id' }, u.act_id)),
      [whatChanged(u), u.reverted ? h('span', { class: 'tag off reverted-mark' }, 'اترجع') : null],
      u.note ?? '',
      thumbs,
      [u.device ?? '—', u.user_name ? h('small', {}, u.user_name) : null],
      h(
        'span',
        { class: 'code', title: `اتسجل على الموبايل \u2066${shownTime(u.at)}\u2069` },
        shownTime(u.received_at),
      ),
      canWrite() && !u.reverted
        ? button('رجّع', () => revert(u, redraw), { iconName: 'undo', kind: 'ghost revert-update' })
        : null,
    ],
  };
}

async function loadThumbs(box, u) {
  for (const name of u.photos) {
    const src = await call('site_photo', { projectId: u.project_id, name });
    if (!src) continue;
    box.append(
      h('img', {
        src,
        alt: name,
        class: 'thumb',
        onclick: () => showPhoto(`${u.project_code} · ${u.act_name}`, src, name),
      }),
    );
  }
}

async function revert(u, redraw) {
  const yes = await confirmDialog(
    'رجوع تحديث من الموقع',
    `النشاط «${u.act_name}» هيرجع لحالته قبل التحديث ده.`,
    'رجّع التحديث',
    { backFirst: true },
  );
  if (!yes) return;
  if ((await call('site_revert', { uid: u.uid })) === undefined) return;
  showNotice('✔ اترجع التحديث');
  await redraw();
}
