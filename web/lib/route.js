// Where each command of the page runs. On a computer linked to a main
// device most commands run there: the page sends them through the local
// commands `net_call` and `net_file_call`, signs in and out with `net_login`
// and `net_logout`, keeps a fixed set here and refuses the few that only the
// main device may do. The same names decide which successful commands fire
// the page event "orvel:changed" and which ones a computer that is not linked
// reports to the shared change revision.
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

// After one of these (a prefix match) the page fires "orvel:changed".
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

// One of these (a prefix match, coarse on purpose: the program decides which
// names really change data) is reported with `sync_touch` by a computer that
// is not linked.
export const TOUCH_PREFIXES = [
  'set_',
  'add_',
  'create_',
  'delete_',
  'remove_',
  'save_',
  'update_',
  'edit_',
  'cancel_',
  'scratch_',
  'wbs_',
  'calendar_',
  'template_',
  'import_',
  'promote_',
  'rename_',
  'duplicate_',
  'clear_',
  'undo_redo',
  'finance_save',
  'qa_',
  'consultant_',
  'mobile_',
  'site_revert',
  'crew_caps_set',
  'villa_model_',
  'hasr_open',
  'open_project_file',
  'restore_backup',
  'calculate_project',
  'resize_activity',
  'dxf_template_',
];

const startsWithAny = (name, prefixes) => prefixes.some((p) => name.startsWith(p));
export const refreshes = (name) => startsWithAny(name, REFRESH_PREFIXES);
export const touches = (name) => startsWithAny(name, TOUCH_PREFIXES);

// Whether net_client_status's answer STATUS names a main device.
export const isLinked = (status) => Boolean(status && typeof status.server === 'string' && status.server !== '');

// Where command NAME with ARGS goes: { cmd, args } to send to this computer,
// or { refusal } with the text the page shows instead.
export function route(name, args, linked) {
  if (!linked || name.startsWith('net_')) return { cmd: name, args };
  if (name === 'login') return { cmd: 'net_login', args };
  if (name === 'logout') return { cmd: 'net_logout', args: {} };
  if (ACCOUNT_COMMANDS.has(name)) return { refusal: ACCOUNTS_ON_MAIN };
  if (MAIN_ONLY_COMMANDS.has(name)) return { refusal: MAIN_ONLY };
  if (FILE_COMMANDS.has(name)) return { cmd: 'net_file_call', args: { cmd: name, args: args ?? {} } };
  if (LOCAL_COMMANDS.has(name) && name !== 'session_user') return { cmd: name, args };
  return { cmd: 'net_call', args: { cmd: name, args: args ?? {} } };
}
