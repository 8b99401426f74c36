// Where each command of the page runs. On a computer linked to a main
// device most commands run there: the page sends them through the local
// commands `net_call` and `net_file_call`, signs in and out with `net_login`
// and `net_logout`, keeps a fixed set here and refuses the few that only the
// main device may do. The program's command table says which commands write
// the office's data: only those fire the page event "orvel:changed" (the
// edits of a schedule) and are reported to the shared change revision by a
// computer that is not linked.
//
// No imports: the page's tests run this under Node.

// Commands that stay on this computer even when it is linked. Several are
// caught earlier by the rules of route() (sign-in, accounts, file commands).
export const LOCAL_COMMANDS = new Set([
  'admin_reset',
  'ai_call',
  'ai_key_clear',
  'ai_key_set',
  'ai_key_status',
  'app_info',
  'backup_to_file',
  'consultant_open',
  'create_admin',
  'drawings_open',
  'dxf_converter',
  'dxf_open',
  'export_excel',
  'export_msp',
  'export_xer',
  'hasr_open',
  'hasr_send',
  'install_update',
  'login',
  'logout',
  'open_backup_dir',
  'open_project_file',
  'open_whatsapp',
  'restore_backup_file',
  'reveal',
  'save_project_file',
  'save_report_image',
  'session_user',
  'sync_touch',
  'take_open_file',
  'villa_model_export',
  'villa_model_import',
  'villa_model_read',
]);

// The commands whose file travels between the two computers.
export const FILE_COMMANDS = new Set([
  'villa_model_import',
  'villa_model_read',
  'drawings_open',
  'consultant_open',
  'hasr_open',
  'open_project_file',
  'villa_model_export',
  'hasr_send',
  'save_project_file',
  'backup_to_file',
  'export_xer',
  'export_excel',
  'export_msp',
]);

// Done on the main device only: a linked computer refuses them.
export const MAIN_ONLY_COMMANDS = new Set(['restore_backup_file', 'open_backup_dir']);

// Accounts are made on the main device.
const ACCOUNT_COMMANDS = new Set(['create_admin', 'admin_reset']);

export const ACCOUNTS_ON_MAIN = 'الجهاز ده متصل بجهاز رئيسي — الحسابات بتتعمل من الجهاز الرئيسي';
export const MAIN_ONLY = 'ده بيتعمل من الجهاز الرئيسي بس';

// The commands that write the office's data: the rows of the program's
// command table marked kWrites (src/app/cmd/*.cpp), name for name;
// tests/page_commands_test.cpp holds the two equal. A command that only
// reads (opening a screen, a preview, an export) is none of them, whatever
// its name.
export const WRITING_COMMANDS = new Set([
  'add_activity',
  'add_report',
  'add_user',
  'calculate_project',
  'calendar_copy',
  'calendar_delete',
  'calendar_edit',
  'calendar_rename',
  'cancel_activity',
  'clear_act_codes',
  'consultant_clear',
  'consultant_open',
  'create_admin',
  'create_backup',
  'create_project',
  'create_scenario',
  'create_scratch_project',
  'crew_caps_set',
  'delete_baseline',
  'delete_project',
  'delete_relation',
  'delete_report',
  'duplicate_project',
  'dxf_template_delete',
  'dxf_template_save',
  'edit_activity',
  'finance_save',
  'import_project_file',
  'mobile_enable',
  'mobile_pair',
  'mobile_revoke',
  'promote_scenario',
  'qa_delete',
  'qa_gate_set',
  'qa_photo_add',
  'qa_save',
  'remove_activity',
  'rename_baseline',
  'resize_activity',
  'restore_backup',
  'restore_backup_file',
  'revert_relation',
  'save_app_settings',
  'save_baseline',
  'scratch_add_activity',
  'scratch_delete_activity',
  'scratch_resize',
  'scratch_update_activity',
  'set_act_codes',
  'set_active_baseline',
  'set_actual',
  'set_company_logo',
  'set_data_date',
  'set_delay',
  'set_duration',
  'set_project_calendar',
  'set_project_dates',
  'set_project_info',
  'set_project_scope',
  'set_relation',
  'site_revert',
  'template_create_draft',
  'template_discard',
  'template_publish',
  'template_update_activity',
  'template_update_relation',
  'undo_redo',
  'update_user',
  'villa_model_delete',
  'villa_model_import',
  'villa_model_save',
  'wbs_add',
  'wbs_delete',
  'wbs_move',
  'wbs_update',
]);

// The commands that leave a record of their own on the main device (an
// export or a copy written down in its audit log) though they change no
// data: the rows of the program's command table marked kRecords. A linked
// computer's press of one runs there once, as a write's does.
export const RECORDING_COMMANDS = new Set([
  'backup_to_file',
  'export_msp',
  'export_xer',
  'hasr_send',
  'save_project_file',
]);

// Among the writes, those after which the page fires "orvel:changed" (a
// prefix match): the edits of a schedule.
export const REFRESH_PREFIXES = [
  'set_duration',
  'resize_activity',
  'undo_redo',
  'add_activity',
  'cancel_activity',
  'set_relation',
  'delete_relation',
  'remove_activity',
  'revert_relation',
  'edit_activity',
  'scratch_',
  'wbs_',
  'set_project_',
  'calendar_edit',
  'set_actual',
  'set_delay',
];

const startsWithAny = (name, prefixes) => prefixes.some((p) => name.startsWith(p));
export const refreshes = (name) => WRITING_COMMANDS.has(name) && startsWithAny(name, REFRESH_PREFIXES);
// What a computer that is not linked reports with `sync_touch`; the program
// checks the name against its table again.
export const touches = (name) => WRITING_COMMANDS.has(name);
// Whether a linked computer's press of NAME runs on the main device once
// per press, its outcome told when its reply is lost.
export const runsOnce = (name) => WRITING_COMMANDS.has(name) || RECORDING_COMMANDS.has(name);

// Whether net_client_status's answer STATUS names a main device.
export const isLinked = (status) => Boolean(status && typeof status.server === 'string' && status.server !== '');

// A new name for one press: what the main device knows a write by, however
// often it is sent.
export const newPress = () =>
  [...crypto.getRandomValues(new Uint8Array(12))].map((b) => b.toString(16).padStart(2, '0')).join('');

// Where command NAME with ARGS goes: { cmd, args } to send to this computer,
// or { refusal } with the text the page shows instead. A linked computer's
// write (runsOnce) goes to the main device as one press: PRESS, a form's
// press sent again, or else a new one, so that no call sends a write that
// the main device could take for another.
export function route(name, args, linked, press = undefined) {
  if (!linked || name.startsWith('net_')) return { cmd: name, args };
  if (name === 'login') return { cmd: 'net_login', args };
  if (name === 'logout') return { cmd: 'net_logout', args: {} };
  if (ACCOUNT_COMMANDS.has(name)) return { refusal: ACCOUNTS_ON_MAIN };
  if (MAIN_ONLY_COMMANDS.has(name)) return { refusal: MAIN_ONLY };
  const forwarded = { cmd: name, args: args ?? {} };
  if (runsOnce(name)) forwarded.press = press ?? newPress();
  if (FILE_COMMANDS.has(name)) return { cmd: 'net_file_call', args: forwarded };
  if (LOCAL_COMMANDS.has(name) && name !== 'session_user') return { cmd: name, args };
  return { cmd: 'net_call', args: forwarded };
}
