// What a failure says to the user: always an Arabic sentence. Texts the
// program writes in Arabic pass unchanged; the technical words of a
// library (the JSON reader, the database, the network) that end one of them
// or make up the whole text become a detail line under an Arabic sentence.
// No DOM here.

const ARABIC = /[\u0600-\u06ff\u0750-\u077f\ufb50-\ufdff\ufe70-\ufefc]/;
// Two English words in a row: a library's sentence, not a code or a value.
const PROSE = /[A-Za-z]{2,}[,']?\s+[A-Za-z]{2,}/;

// Library texts the page recognises, with the sentence it shows instead.
const KNOWN = [
  [
    /database (table )?is locked|database is busy|SQLITE_BUSY/i,
    'قاعدة البيانات مشغولة بعملية أخرى الآن — حاول مرة أخرى بعد لحظات.',
  ],
  [
    /resolve host|resolve proxy|connect(ion)? (to .* )?(refused|failed|reset|timed out)|couldn't connect|failed to connect|timed? ?out|network is unreachable|no route to host|ssl|tls|certificate|curl/i,
    'تعذّر الاتصال بالشبكة — تأكّد من اتصال الجهاز بالإنترنت أو بالشبكة ثم حاول مرة أخرى.',
  ],
  [
    /at line \d+ column \d+|\bjson\b|unexpected (character|end)|expected .*(value|token|string)/i,
    'النص ليس JSON صحيحاً.',
  ],
  [/^Command \S+ not found$/, 'هذا الأمر غير متاح في هذه النسخة من البرنامج.'],
  [/^invalid args `/, 'البيانات التي وصلت إلى الأمر ليست بالشكل المطلوب.'],
  [/no window shell/, 'الصفحة غير متصلة بالبرنامج.'],
  [/poisoned lock/i, 'تعطّلت عملية سابقة داخل البرنامج — أعد تشغيل البرنامج ثم حاول مرة أخرى.'],
  [/no space left|disk (is )?full|disk i\/o/i, 'تعذّرت الكتابة على القرص — تأكّد من وجود مساحة كافية.'],
  [/permission denied|read-?only|access denied/i, 'لا توجد صلاحية للوصول إلى الملف أو المجلد.'],
  [/no such file|not found|does not exist/i, 'الملف أو المجلد غير موجود.'],
  [/database disk image is malformed|not a database|corrupt/i, 'ملف قاعدة البيانات تالف.'],
];
const UNKNOWN = 'حدث خطأ غير متوقع.';

// { text, detail }: the sentence to show and, when the failure carried a
// library's words, those words (shown smaller, folded) — else null.
export function userMessage(error) {
  const raw = String(error && error.message !== undefined ? error.message : (error ?? '')).trim();
  if (!raw) return { text: UNKNOWN, detail: null };
  if (!ARABIC.test(raw)) {
    const known = KNOWN.find(([re]) => re.test(raw));
    return { text: known ? known[1] : UNKNOWN, detail: raw };
  }
  // An argument the program could not read: the reader's words go under a
  // sentence that names the argument.
  const argument = /^معامل «([^»]*)»: (.*)$/s.exec(raw);
  if (argument && !ARABIC.test(argument[2])) {
    return { text: `قيمة «${argument[1]}» التي وصلت إلى الأمر ليست بالشكل المطلوب.`, detail: argument[2] };
  }
  // An Arabic sentence followed, after ": " or " — ", by a library's words.
  for (const sep of [': ', ' — ', ' - ']) {
    const at = raw.indexOf(sep);
    if (at <= 0) continue;
    const head = raw.slice(0, at).trim();
    const tail = raw.slice(at + sep.length).trim();
    if (ARABIC.test(head) && !ARABIC.test(tail) && PROSE.test(tail)) return { text: head, detail: tail };
  }
  return { text: raw, detail: null };
}
