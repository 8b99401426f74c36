// The chat assistant's requests to the model service and what is read from
// its replies. The program only forwards the request text (ai_call); what it
// holds and how a reply is read is the page's business. Pure functions.

export const MODEL = 'claude-sonnet-4-5';
export const CHAT_MAX_TOKENS = 4000;
// Tool steps of one question before the assistant is stopped.
export const MAX_STEPS = 6;
// A tool's answer is cut to this many characters before it is sent back.
export const TOOL_RESULT_MAX = 20000;

export const SYSTEM = [
  'أنت مساعد مكتب مقاولات فلل داخل برنامج أورفل لتخطيط ومتابعة تنفيذ الفلل.',
  'جاوب بالعربي باختصار ووضوح.',
  'استخدم الأدوات لتقرأ بيانات المشاريع من البرنامج، ولا تخترع أرقاماً أو تواريخ.',
  'لو أرفق المستخدم لوحات فاقرأها واستخرج منها ما يسأل عنه، وقل بوضوح ما لا يظهر فيها.',
].join('\n');

// What the assistant may read from the program: each tool is one command.
export const TOOLS = [
  {
    name: 'list_projects',
    description: 'قائمة مشاريع المكتب: الكود والاسم والعميل وتواريخ البداية والنهاية وحالة كل مشروع.',
    input_schema: { type: 'object', properties: {} },
  },
  {
    name: 'upcoming_milestones',
    description: 'المعالم القادمة في كل المشاريع ابتداءً من يوم معيّن.',
    input_schema: {
      type: 'object',
      properties: {
        from: { type: 'integer', description: 'رقم اليوم (عدد الأيام من 1899-12-30)؛ اليوم الحالي لو فاضي' },
        limit: { type: 'integer', description: 'أقصى عدد من المعالم' },
      },
    },
  },
];

// A user's turn: the attached pages as images first, then the question.
export function userTurn(text, images = []) {
  return {
    role: 'user',
    content: [
      ...images.map((img) => ({
        type: 'image',
        source: { type: 'base64', media_type: img.media_type, data: img.data },
      })),
      { type: 'text', text },
    ],
  };
}

// The request for the whole conversation so far.
export function chatRequest(messages) {
  return {
    model: MODEL,
    max_tokens: CHAT_MAX_TOKENS,
    fallbacks: 'default',
    output_config: { effort: 'medium' },
    system: SYSTEM,
    tools: TOOLS,
    messages,
  };
}

// What a reply says: its text, the tools it asks for, why it stopped, and
// its content to keep in the conversation. A reply that is not what the
// service sends gives { error }.
export function readReply(text) {
  let reply;
  try {
    reply = JSON.parse(text);
  } catch {
    return { error: 'رد غير مفهوم من Claude' };
  }
  if (!reply || !Array.isArray(reply.content)) return { error: 'رد غير مفهوم من Claude' };
  const blocks = reply.content.filter((b) => b && typeof b === 'object');
  return {
    text: blocks
      .filter((b) => b.type === 'text' && typeof b.text === 'string')
      .map((b) => b.text)
      .join('\n\n'),
    toolUses: blocks.filter((b) => b.type === 'tool_use' && typeof b.id === 'string'),
    stop: reply.stop_reason ?? null,
    content: blocks,
  };
}

// A note shown under an answer for the ways a reply can end short.
export function stopNote(stop) {
  if (stop === 'max_tokens') return 'الرد اتقطع لأنه طويل — اسأل عن جزء أصغر.';
  if (stop === 'refusal') return 'Claude رفض يجاوب على الطلب ده.';
  return null;
}

// The user turn that answers the tools asked for: RESULTS[i] is the value of
// the i-th tool (undefined when it failed).
export function toolResults(uses, results) {
  return {
    role: 'user',
    content: uses.map((use, i) => {
      const value = results[i];
      if (value === undefined) {
        return { type: 'tool_result', tool_use_id: use.id, content: 'تعذّر تنفيذ الأداة', is_error: true };
      }
      const text = JSON.stringify(value);
      return {
        type: 'tool_result',
        tool_use_id: use.id,
        content: text.length > TOOL_RESULT_MAX ? `${text.slice(0, TOOL_RESULT_MAX)}…` : text,
      };
    }),
  };
}
