// Who is signed in on this page, and what the program told at start-up.
// Screens read it; only the frame (main.js) changes it.
import { isLinked } from './route.js';

export const session = {
  user: null, // { id, username, display_name, role } while someone is signed in
  info: null, // app_info: name, version, engine, database
  link: null, // net_client_status: this computer's link to a main device, where there is one
};

// Whether this computer is linked to a main device: its commands run there.
export const linked = () => isLinked(session.link);

// The program's answers that say the signed-in user's session is over: the
// main device of a linked computer restarted its office server (it no
// longer knows the session) or its program (the session ended there), or
// another computer signed in under this computer's pairing (a copy of its
// data folder), which the notice names with what to do.
export const SESSION_OVER = [
  'يجب تسجيل الدخول أولاً',
  'انتهت الجلسة — ادخل تاني',
  'الجلسة دي انتهت لأن حد دخل بربط الجهاز ده من جهاز تاني — يظهر إن فولدر بيانات أورفل اتنسخ على جهاز تاني وبيشتغل بنفس الربط. ادخل تاني، واربط كل جهاز لوحده: من شاشة الدخول «تغيير» ← اربطه تاني بكود جديد',
];

// What the program answers while it closes. The session is not over: the
// page keeps its user, its screen and its dialogs, and shows the text.
export const CLOSING = 'البرنامج يُغلَق الآن — افتحه من جديد ثم أعد المحاولة';

// Whether the failure TEXT ends the page's sign-in.
export const endsSignIn = (text) => SESSION_OVER.includes(text);

export const WRITERS = ['admin', 'engineer'];
export const ADMINS = ['admin'];

export const ROLE_NAMES = { admin: 'مدير', engineer: 'مهندس', viewer: 'مشاهد' };

export function hasRole(roles) {
  return Boolean(session.user) && (!roles || roles.includes(session.user.role));
}
export const canWrite = () => hasRole(WRITERS);
export const isAdmin = () => hasRole(ADMINS);
export const displayName = (user = session.user) => (user ? user.display_name || user.username : '');
