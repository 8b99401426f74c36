// Fields that the new-project form and the project's data share.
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

// The plot's five fields, filled from PLOT when given.
export function plotFields(plot = {}) {
  return PLOT.map(([key, label]) => field(label, input(`plot_${key}`, { value: plot[key] ?? '' })));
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
