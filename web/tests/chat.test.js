// The assistant's requests as the service reads them, and its replies read
// back: text, tool steps, short endings and replies that are not the service's.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { TOOL_RESULT_MAX, chatRequest, readReply, stopNote, toolResults, userTurn } from '../screens/assistant/chat.js';

test('a question with sheets carries the pages as images before the text', () => {
  const turn = userTurn('كم عمود؟', [{ media_type: 'image/jpeg', data: 'AAA=' }]);
  assert.deepEqual(turn, {
    role: 'user',
    content: [
      { type: 'image', source: { type: 'base64', media_type: 'image/jpeg', data: 'AAA=' } },
      { type: 'text', text: 'كم عمود؟' },
    ],
  });
  const request = chatRequest([turn]);
  assert.equal(typeof request.model, 'string');
  assert.equal(request.max_tokens, 4000);
  assert.equal(request.fallbacks, 'default');
  assert.deepEqual(request.output_config, { effort: 'medium' });
  assert.ok(request.system.length > 0 && request.tools.length > 0);
  assert.deepEqual(request.messages, [turn]);
});

test('replies give their text, their tool steps and how they ended', () => {
  const r = readReply(
    JSON.stringify({
      content: [
        { type: 'text', text: 'أقرأ المشاريع' },
        { type: 'tool_use', id: 't1', name: 'list_projects', input: {} },
        { type: 'text', text: 'لحظة' },
      ],
      stop_reason: 'tool_use',
    }),
  );
  assert.equal(r.text, 'أقرأ المشاريع\n\nلحظة');
  assert.deepEqual(
    r.toolUses.map((u) => u.id),
    ['t1'],
  );
  assert.equal(r.stop, 'tool_use');
  assert.equal(r.content.length, 3);
  assert.deepEqual(readReply('not json'), { error: 'رد غير مفهوم من Claude' });
  assert.deepEqual(readReply('{"type":"error"}'), { error: 'رد غير مفهوم من Claude' });
  assert.ok(stopNote('max_tokens'));
  assert.ok(stopNote('refusal'));
  assert.equal(stopNote('end_turn'), null);
});

test('tool answers go back by id, failures marked, long ones cut', () => {
  const uses = [
    { id: 'a', name: 'list_projects' },
    { id: 'b', name: 'upcoming_milestones' },
  ];
  const turn = toolResults(uses, [['x'.repeat(TOOL_RESULT_MAX + 50)], undefined]);
  assert.equal(turn.role, 'user');
  assert.equal(turn.content[0].tool_use_id, 'a');
  assert.equal(turn.content[0].content.length, TOOL_RESULT_MAX + 1);
  assert.deepEqual(turn.content[1], {
    type: 'tool_result',
    tool_use_id: 'b',
    content: 'تعذّر تنفيذ الأداة',
    is_error: true,
  });
});
