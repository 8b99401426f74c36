// Where the page sends each command on a linked computer and on one that
// works alone, and which commands refresh the page or touch the shared
// change revision.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  ACCOUNTS_ON_MAIN,
  FILE_COMMANDS,
  LOCAL_COMMANDS,
  MAIN_ONLY,
  RECORDING_COMMANDS,
  WRITING_COMMANDS,
  isLinked,
  refreshes,
  route,
  touches,
} from '../lib/route.js';

const args = { projectId: 4 };
const local = (name, a = args) => ({ cmd: name, args: a });
const forwarded = (name, a = args) => ({ cmd: 'net_call', args: { cmd: name, args: a } });
const fileCall = (name, a = args) => ({ cmd: 'net_file_call', args: { cmd: name, args: a } });
// Where a command goes, without the name of its press (each call a new one).
const withoutPress = (to) => {
  if (to.args?.press === undefined) return to;
  const forwarded = { ...to.args };
  delete forwarded.press;
  return { ...to, args: forwarded };
};

test('a linked computer sends each command where it runs', () => {
  const cases = [
    // Office commands run here.
    ['net_server_status', local('net_server_status')],
    ['net_client_set', local('net_client_set')],
    ['net_call', local('net_call')],
    // Sign-in and sign-out on the main device.
    ['login', { cmd: 'net_login', args }],
    ['logout', { cmd: 'net_logout', args: {} }],
    // Accounts and restores are the main device's.
    ['create_admin', { refusal: ACCOUNTS_ON_MAIN }],
    ['admin_reset', { refusal: ACCOUNTS_ON_MAIN }],
    ['restore_backup_file', { refusal: MAIN_ONLY }],
    ['open_backup_dir', { refusal: MAIN_ONLY }],
    // File commands, even those also listed as local.
    ['backup_to_file', fileCall('backup_to_file')],
    ['consultant_open', fileCall('consultant_open')],
    ['export_xer', fileCall('export_xer')],
    ['villa_model_read', fileCall('villa_model_read')],
    // What stays on this computer.
    ['ai_call', local('ai_call')],
    ['app_info', local('app_info')],
    ['dxf_open', local('dxf_open')],
    ['install_update', local('install_update')],
    ['reveal', local('reveal')],
    ['save_report_image', local('save_report_image')],
    ['sync_touch', local('sync_touch')],
    ['take_open_file', local('take_open_file')],
    // Everything else goes to the main device, the signed-in user included.
    ['session_user', forwarded('session_user')],
    ['list_projects', forwarded('list_projects')],
    ['set_duration', forwarded('set_duration')],
    ['sync_rev', forwarded('sync_rev')],
    ['check_update', forwarded('check_update')],
    ['auto_backup', forwarded('auto_backup')],
    ['restore_backup', forwarded('restore_backup')],
    ['import_project_file', forwarded('import_project_file')],
    ['not_a_command', forwarded('not_a_command')],
  ];
  for (const [name, expected] of cases) assert.deepEqual(withoutPress(route(name, args, true)), expected, name);
});

test('forwarded commands without arguments carry an empty object', () => {
  assert.deepEqual(route('list_projects', undefined, true), forwarded('list_projects', {}));
  assert.deepEqual(withoutPress(route('export_msp', null, true)), fileCall('export_msp', {}));
});

test("a linked computer's write goes as a press: a new one each call, unless a form's press is given", () => {
  const writes = [...WRITING_COMMANDS, ...RECORDING_COMMANDS].filter((n) =>
    route(n, args, true).cmd?.startsWith('net_'),
  );
  // Accounts and restores are refused here; every other write goes.
  assert.equal(writes.length, WRITING_COMMANDS.size + RECORDING_COMMANDS.size - 2);
  for (const name of ['qa_gate_set', 'undo_redo', 'resize_activity', 'set_duration', 'export_xer', ...writes]) {
    const first = route(name, args, true).args.press;
    const second = route(name, args, true).args.press;
    assert.match(first, /^[0-9a-f]{24}$/, name);
    assert.notEqual(first, second, `${name}: the same values pressed again are another press`);
    assert.equal(route(name, args, true, 'p1').args.press, 'p1', `${name}: a form's press sent again`);
  }
  // Reads, the commands that stay here and a computer that works alone name none.
  for (const [name, linked] of [
    ['list_projects', true],
    ['sync_rev', true],
    ['villa_model_read', true],
    ['app_info', true],
    ['set_duration', false],
    ['export_xer', false],
  ])
    assert.equal(route(name, args, linked, 'p1').args.press, undefined, `${name}, linked: ${linked}`);
});

test('every local command other than the signed-in user stays here or is caught first', () => {
  const caught = new Set(['login', 'logout', 'create_admin', 'admin_reset', 'restore_backup_file', 'open_backup_dir']);
  const here = [...LOCAL_COMMANDS].filter((n) => !caught.has(n) && !FILE_COMMANDS.has(n) && n !== 'session_user');
  assert.equal(LOCAL_COMMANDS.size, 33);
  assert.equal(FILE_COMMANDS.size, 13);
  assert.equal(here.length, 13);
  for (const name of here) assert.deepEqual(route(name, args, true), local(name), name);
});

test('a computer that works alone runs everything here unchanged', () => {
  for (const name of [
    'login',
    'logout',
    'create_admin',
    'restore_backup_file',
    'backup_to_file',
    'session_user',
    'list_projects',
  ])
    assert.deepEqual(route(name, args, false), local(name), name);
});

test('linked means a main device address', () => {
  const cases = [
    [{ server: 'http://127.0.0.1:8766', name: null, paired: true, user: null }, true],
    [{ server: 'http://10.0.0.2:8766', name: 'x', paired: false, user: null }, true],
    [{ server: null, name: null, paired: false, user: null }, false],
    [{ server: '', paired: true }, false],
    [{ paired: true }, false],
    [null, false],
    [undefined, false],
  ];
  for (const [status, expected] of cases) assert.equal(isLinked(status), expected, JSON.stringify(status));
});

test('only writes refresh the page or touch the change revision, whatever their names', () => {
  const cases = [
    // name, refreshes, touches
    ['set_duration', true, true],
    ['scratch_update_activity', true, true],
    ['wbs_delete', true, true],
    ['revert_relation', true, true],
    ['undo_redo', true, true],
    ['calendar_edit', true, true],
    ['set_company_logo', false, true],
    ['finance_save', false, true],
    ['restore_backup', false, true],
    ['restore_backup_file', false, true],
    ['dxf_template_save', false, true],
    // Screens that open, previews and exports only read.
    ['scratch_view', false, false],
    ['wbs_delete_info', false, false],
    ['calendar_view', false, false],
    ['qa_list', false, false],
    ['open_project_file', false, false],
    ['save_project_file', false, false],
    ['list_projects', false, false],
    ['sync_rev', false, false],
    ['project_schedule', false, false],
    ['undo_state', false, false],
  ];
  for (const [name, refresh, touch] of cases) {
    assert.equal(refreshes(name), refresh, `${name} refreshes`);
    assert.equal(touches(name), touch, `${name} touches`);
  }
});
