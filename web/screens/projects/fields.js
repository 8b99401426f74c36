// Fields that the new-project form and the project's data share.
import { call } from '../../lib/call.js';
import { h } from '../../lib/dom.js';
import { field, input, textOrNull } from '../../lib/ui.js';

const PLOT = [
  ['company', 'الشركة'],
  ['area', 'المنطقة'],
  ['suburb', 'الضاحية'],
  ['block', 'القطعة'],
  ['plot_no', 'القسيمة'],
];

// The villa model a project was built on; a project built from scratch has
// none (its stored model is only the table's default).
export const modelName = (project) => (project.kind === 'scratch' ? '—' : project.model_name);

// The plot fields that offer the program's lists, by the list's key.
const LISTED = { area: 'areas', suburb: 'suburbs', block: 'blocks' };

// The lists the project forms offer (areas, suburbs, blocks), built into the
// program: asked once per page load, again after a failed question.
let listsQuery = null;
export function formLists() {
  listsQuery ??= call('project_lists').then((lists) => {
    if (!lists) listsQuery = null;
    return lists ?? {};
  });
  return listsQuery;
}

// The plot's five fields, filled from PLOT when given. Area, suburb and
// block offer the choices of LISTS (from formLists); any other text may
// still be typed.
export function plotFields(plot = {}, lists = {}) {
  return PLOT.map(([key, label]) => {
    const choices = Array.isArray(lists[LISTED[key]]) ? lists[LISTED[key]] : null;
    const id = `plot-${key}-choices`;
    const control = input(`plot_${key}`, { value: plot[key] ?? '', list: choices ? id : undefined });
    if (!choices) return field(label, control);
    const options = h(
      'datalist',
      { id },
      choices.map((c) => h('option', { value: String(c) })),
    );
    return field(label, [control, options]);
  });
}

export function readPlot(data) {
  return Object.fromEntries(PLOT.map(([key]) => [key, textOrNull(data[`plot_${key}`])]));
}

// The phases of a model as options; the end of the scope may stay open.
export function phaseOptions(phases, open, chosen) {
  const options = phases.map((p) => h('option', { value: String(p.order), selected: p.order === chosen }, p.name));
  if (open) options.unshift(h('option', { value: '', selected: chosen == null }, 'حتى نهاية الأعمال'));
  return options;
}
