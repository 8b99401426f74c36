// The AI assistant: the Claude API key kept on this computer (only its hint
// is ever shown) and a chat that answers from the program's data and from
// drawing sheets the user attaches. The page builds every request; the
// program adds the key and forwards it (ai_call).
//
// Replies, sheet names and errors are outside input: shown as text only.
import { call, errorNodes, showNotice } from '../../lib/call.js';
import { today } from '../../lib/days.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { canWrite } from '../../lib/session.js';
import { button, confirmDialog, field, form, input, section } from '../../lib/ui.js';
import { MAX_STEPS, chatRequest, readReply, stopNote, toolResults, userTurn } from './chat.js';
import { sheetImages } from './sheets.js';

const TOOL_CALLS = {
  list_projects: () => call('list_projects'),
  upcoming_milestones: (input) =>
    call('upcoming_milestones', {
      from: Number.isInteger(input?.from) ? input.from : today(),
      limit: Number.isInteger(input?.limit) ? Math.min(Math.max(input.limit, 1), 100) : 20,
    }),
};

export async function mount(root) {
  await loadStyle(new URL('./assistant.css', import.meta.url));
  const keyPart = h('div', { id: 'ai-key' });
  const chatPart = h('div', { id: 'ai-chat-holder' });
  fill(
    root,
    h('section', { id: 'assistant' }, h('div', { class: 'toolbar' }, h('h1', {}, 'المساعد')), keyPart, chatPart),
  );
  // The conversation lives as long as the screen.
  const chat = { messages: [], sheets: [], busy: false };
  let hint = await call('ai_key_status', {});
  if (hint === undefined) return;
  showKey();

  function showKey() {
    const status = h(
      'p',
      { class: 'ai-key-status', id: 'ai-key-status', 'data-hint': hint ?? '' },
      hint
        ? ['المفتاح المحفوظ: ', h('span', { class: 'code', dir: 'ltr' }, hint)]
        : 'مفيش مفتاح Claude API محفوظ على الجهاز ده.',
    );
    const keyForm = canWrite()
      ? form(
          { id: 'ai-key-form', class: 'inline-fields' },
          [
            field(
              hint ? 'مفتاح جديد' : 'مفتاح Claude API',
              input('key', { type: 'password', required: true, autocomplete: 'off', dir: 'ltr', spellcheck: 'false' }),
            ),
            h('button', { class: 'btn primary', type: 'submit' }, 'حفظ المفتاح'),
            hint ? button('مسح المفتاح', clearKey, { kind: 'danger', id: 'ai-key-clear' }) : null,
          ],
          async (data, f) => {
            const saved = await call('ai_key_set', { key: data.key });
            if (saved === undefined) return;
            f.reset();
            hint = saved;
            showNotice('✔ اتحفظ المفتاح على الجهاز ده');
            showKey();
          },
        )
      : null;
    fill(
      keyPart,
      section(
        'مفتاح Claude API',
        status,
        keyForm,
        h('small', { class: 'muted' }, 'المفتاح بيتحفظ مشفّر لحسابك على الجهاز ده بس، ومبيظهرش تاني.'),
      ),
    );
    showChat();
  }

  async function clearKey() {
    const yes = await confirmDialog('مسح المفتاح', 'يتمسح مفتاح Claude API من الجهاز ده؟', 'مسح');
    if (!yes || (await call('ai_key_clear', {})) === undefined) return;
    hint = null;
    showKey();
  }

  function showChat() {
    if (!canWrite()) {
      fill(chatPart, h('p', { class: 'empty' }, 'المساعد متاح للمدير والمهندس.'));
      return;
    }
    if (!hint) {
      fill(chatPart, h('p', { class: 'empty', id: 'ai-needs-key' }, 'حط مفتاح Claude API الأول عشان تستخدم المساعد.'));
      return;
    }
    const log = h('div', { class: 'ai-log', id: 'ai-log', 'aria-live': 'polite' });
    const sheets = h('div', { class: 'ai-sheets', id: 'ai-sheets' });
    const working = h('span', { class: 'busy', id: 'ai-working', hidden: true });
    const question = h('textarea', {
      name: 'question',
      id: 'ai-question',
      rows: 3,
      required: true,
      placeholder: 'اسأل عن المشاريع أو عن اللوحات المرفقة…',
    });
    const attach = button('إرفاق لوحات', () => attachSheets(), { iconName: 'attach', id: 'ai-attach' });
    const ask = form(
      { id: 'ai-form', class: 'ai-form' },
      [
        sheets,
        question,
        h(
          'div',
          { class: 'actions' },
          h('button', { class: 'btn primary', type: 'submit', id: 'ai-send' }, 'إرسال'),
          attach,
          working,
        ),
      ],
      async (data) => {
        const text = String(data.question ?? '').trim();
        if (!text || chat.busy) return;
        await send(text);
      },
    );
    question.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) ask.requestSubmit();
    });
    fill(chatPart, section('المحادثة', log, ask));
    for (const entry of chat.log ?? []) log.append(entry);
    showSheets();

    function say(kind, text, extra) {
      const entry = h('div', { class: `ai-msg ${kind}` }, h('div', { class: 'ai-text' }, text), extra ?? null);
      (chat.log ??= []).push(entry);
      log.append(entry);
      entry.scrollIntoView({ block: 'end' });
      return entry;
    }

    function setWorking(text) {
      chat.busy = Boolean(text);
      working.hidden = !text;
      fill(working, text ?? '');
      attach.disabled = chat.busy;
    }

    function showSheets() {
      fill(
        sheets,
        chat.sheets.map((s, i) =>
          h(
            'span',
            { class: 'tag ai-sheet', 'data-pages': s.images.length },
            s.pages > s.images.length
              ? `${s.name} (${s.images.length} من ${s.pages} صفحة)`
              : `${s.name} (${s.images.length})`,
            h(
              'button',
              {
                type: 'button',
                class: 'banner-close',
                'aria-label': 'شيل',
                onclick: () => {
                  chat.sheets.splice(i, 1);
                  showSheets();
                },
              },
              '×',
            ),
          ),
        ),
      );
    }

    async function attachSheets() {
      if (chat.busy) return;
      const file = await call('drawings_open', { path: null });
      if (!file) return;
      setWorking('جارٍ تجهيز اللوحة…');
      try {
        const { images, pages } = await sheetImages(file);
        chat.sheets.push({ name: file.name, images, pages });
        showSheets();
      } catch (e) {
        say('error', errorNodes(`تعذّر قراءة اللوحة ${file.name}: ${e?.message ?? e}`));
      } finally {
        setWorking(null);
      }
    }

    async function send(text) {
      const images = chat.sheets.flatMap((s) => s.images);
      const names = chat.sheets.map((s) => s.name);
      const before = chat.messages.length;
      chat.messages.push(userTurn(text, images));
      say('user', text, names.length ? h('small', { class: 'ai-attached' }, `مرفق: ${names.join('، ')}`) : null);
      question.value = '';
      chat.sheets = [];
      showSheets();
      setWorking('Claude بيفكّر…');
      try {
        for (let step = 0; step < MAX_STEPS; step++) {
          const replyText = await call('ai_call', { body: JSON.stringify(chatRequest(chat.messages)) });
          if (replyText === undefined) {
            chat.messages.length = before;
            say('error', 'ما وصلش رد — السبب مكتوب فوق.');
            return;
          }
          const reply = readReply(replyText);
          if (reply.error) {
            chat.messages.length = before;
            say('error', reply.error);
            return;
          }
          chat.messages.push({ role: 'assistant', content: reply.content });
          const note = stopNote(reply.stop);
          if (reply.text || note) say('assistant', reply.text, note ? h('small', { class: 'ai-note' }, note) : null);
          if (reply.stop !== 'tool_use' || reply.toolUses.length === 0) return;
          setWorking('Claude بيقرا بيانات البرنامج…');
          const results = await Promise.all(reply.toolUses.map((use) => TOOL_CALLS[use.name]?.(use.input)));
          chat.messages.push(toolResults(reply.toolUses, results));
        }
        say('error', 'Claude محتاج خطوات أكتر من اللازم — اسأل سؤال أبسط.');
      } finally {
        setWorking(null);
      }
    }
  }
}
