// A villa of 1,150 activities made through the program's own commands (the
// largest model's 994 and activities of the project's own), begun 200 days
// ago, as `calc`, its schedule open: the start of a window test's or the
// window benchmark's script, after page_helpers.js.
/* global $, settled, signInFirstAdmin, waitFor */
await signInFirstAdmin();
const shell = await import('/shell.js');
const days = await import('/lib/days.js');
const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
const calc = await shell.invoke('create_project', {
  input: {
    code: 'V-1150',
    name: 'فيلا كبيرة',
    client: null,
    model_idx: 14,
    start: days.today() - 200,
    target: null,
    footing: null,
    start_phase: null,
    end_phase: null,
    plot,
  },
});
for (let n = calc.activities; n < 1150; n++)
  await shell.invoke('add_activity', {
    projectId: calc.project_id,
    activity: {
      name: `أعمال إضافية ${n}`,
      wbs: '1',
      department: null,
      executor: null,
      floor: null,
      dur: 3,
      mask: null,
      after: null,
      before: null,
    },
  });
location.hash = `#/projects/${calc.project_id}/schedule`;
await waitFor(() => $('#schedule .g-bar'), 'the chart');
await settled();
