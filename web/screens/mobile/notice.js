// Progress updates that phones sent from site: a notice with their number,
// then every open view hears that data changed ("orvel:changed").
import { showNotice } from '../../lib/call.js';

document.addEventListener('orvel:site-updates', (e) => {
  const n = Number(e.detail);
  showNotice(`📱 وصل ${n} تحديث من الموقع — دخل المتابعة`);
  window.dispatchEvent(new Event('orvel:changed'));
});
