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

export const WRITERS = ['admin', 'engineer'];
export const ADMINS = ['admin'];

export const ROLE_NAMES = { admin: 'مدير', engineer: 'مهندس', viewer: 'مشاهد' };

export function hasRole(roles) {
  return Boolean(session.user) && (!roles || roles.includes(session.user.role));
}
export const canWrite = () => hasRole(WRITERS);
export const isAdmin = () => hasRole(ADMINS);
export const displayName = (user = session.user) => (user ? user.display_name || user.username : '');
