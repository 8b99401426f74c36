// The phone page's judgement of a blank note, as its form makes it, and the
// table of notes that the office's tests judge as well.
import fs from 'node:fs';
import vm from 'node:vm';
import { Linter } from 'eslint';

// The page's own script, as the page carries it.
function pageScript() {
  const page = fs.readFileSync(new URL('../site/index.html', import.meta.url), 'utf8');
  const m = /<script>([\s\S]*?)<\/script>/.exec(page);
  if (!m) throw new Error('the phone page has no script');
  return m[1];
}

// Whether NODE is `note.value`: the text of the form's note field.
const isNoteText = (node) =>
  node?.type === 'MemberExpression' &&
  node.object.type === 'Identifier' &&
  node.object.name === 'note' &&
  node.property.type === 'Identifier' &&
  node.property.name === 'value';

// The code of the function the form's save calls on its note, with every
// declaration of the page's script it uses, ending in the function's
// name: {code, name}. Found where the form calls it, and each name
// resolved as the page's script resolves it.
export function pageBlankSource() {
  const script = pageScript();
  const calls = [];
  const rule = {
    create(context) {
      const source = context.sourceCode;
      // The declaration a name used in SCOPE stands for, or none (a global).
      const declared = (scope, name) => {
        for (let s = scope; s; s = s.upper) {
          const v = s.set.get(name);
          if (v && v.defs.length) return v.defs[0];
        }
        return null;
      };
      return {
        CallExpression(node) {
          if (node.callee.type !== 'Identifier' || node.arguments.length !== 1 || !isNoteText(node.arguments[0]))
            return;
          // The declarations it needs, those it uses before it.
          const needed = [];
          const add = (def) => {
            if (!def || needed.includes(def)) return;
            const own = source.scopeManager.acquire(def.node.init ?? def.node);
            for (const ref of own ? own.through : []) add(declared(source.getScope(def.node), ref.identifier.name));
            needed.push(def);
          };
          add(declared(source.getScope(node), node.callee.name));
          calls.push({
            name: node.callee.name,
            code: needed
              .map((def) => (def.type === 'Variable' ? `const ${source.getText(def.node)};` : source.getText(def.node)))
              .join('\n'),
          });
        },
      };
    },
  };
  const linter = new Linter({ configType: 'flat' });
  const found = linter.verify(script, [
    {
      languageOptions: { ecmaVersion: 2024, sourceType: 'script' },
      plugins: { probe: { rules: { blank: rule } } },
      rules: { 'probe/blank': 'error' },
    },
  ]);
  const broken = found.find((m) => m.fatal);
  if (broken) throw new Error(`the phone page's script does not parse: ${broken.message}`);
  if (calls.length !== 1) throw new Error(`the form judges its note in ${calls.length} places, not one`);
  if (!calls[0].code) throw new Error(`the page declares no ${calls[0].name}`);
  return { code: `${calls[0].code}\n${calls[0].name};`, name: calls[0].name };
}

// The function the phone form judges its note with, as Node runs it.
export function pageBlankCheck() {
  return vm.runInNewContext(pageBlankSource().code);
}

// [{what, note, blank}], the cases both sides are held to.
export function blankNotes() {
  const file = new URL('../../tests/fixtures/blank_notes.json', import.meta.url);
  return JSON.parse(fs.readFileSync(file, 'utf8')).cases;
}
