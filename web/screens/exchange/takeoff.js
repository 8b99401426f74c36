// A new project from a take-off file (.ohx): the create-project form filled
// from the file's proposal (name, owner, code, plot and the villa model that
// fits its floors, with the reason), and what the file holds beside it.
import { call } from '../../lib/call.js';
import { shownTime } from '../../lib/clock.js';
import { h } from '../../lib/dom.js';
import { section } from '../../lib/ui.js';
import { navigate } from '../../router.js';
import { mount as mountCreateForm } from '../projects/new.js';
import { facts, ltrText, pathText } from './facts.js';

export const ROUTE = '/projects/new/hasr';

// The file chosen in the list, until its form is mounted.
let opened = null;

// Asks for a file with the program's open dialog, then opens the form.
export async function openTakeOffFile() {
  const r = await call('hasr_open', {});
  if (!r) return;
  opened = r;
  navigate(ROUTE);
}

// The program that wrote a file, by the name the file gives it: this
// program by its Arabic name, any other as the file spells it.
const PRODUCERS = { orvel: 'أورفل' };
const producer = (from) => (from ? (PRODUCERS[String(from).toLowerCase()] ?? from) : '—');

// The form's values from a preview: { path, preview } as hasr_open answers it.
export function prefillOf({ path, preview }) {
  const p = preview.project;
  const text = (v) => (v == null ? '' : String(v));
  return {
    title: 'مشروع جديد من حصر',
    code: text(p.code),
    name: text(p.name),
    client: text(p.client),
    model: preview.suggested_model,
    plot: preview.plot,
    about: section(
      'ملف حصر',
      facts(
        [
          ['الملف', pathText(path)],
          ['من', producer(preview.from)],
          ['تاريخ الملف', preview.created ? ltrText(shownTime(preview.created)) : '—'],
          ['الأنشطة', String(preview.activities)],
          ['الكميات', String(preview.quantities)],
          ['النموذج المقترح', h('span', { id: 'hasr-reason' }, preview.suggested_reason)],
        ],
        { id: 'hasr-facts' },
      ),
    ),
  };
}

export async function mount(root, params) {
  const file = opened;
  opened = null;
  // Opened again without a file (the page reloaded): the plain form.
  if (!file) return navigate('/projects/new');
  return mountCreateForm(root, params, prefillOf(file));
}
