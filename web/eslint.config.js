// The page's lint rules (development only: never packed into the program).
import js from '@eslint/js';
import globals from 'globals';

const markup = 'Build elements with lib/dom.js: text goes in as text nodes, never as markup.';

export default [
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: globals.browser },
    rules: {
      eqeqeq: ['error', 'smart'],
      'no-var': 'error',
      'prefer-const': 'error',
      'no-unused-vars': ['error', { args: 'none' }],
      'no-restricted-syntax': [
        'error',
        {
          selector: "CallExpression[callee.property.name='replaceChildren'][arguments.length>0]",
          message: 'Use fill() from lib/dom.js: it skips null children, which replaceChildren writes as "null".',
        },
      ],
      'no-restricted-properties': [
        'error',
        { property: 'innerHTML', message: markup },
        { property: 'outerHTML', message: markup },
        { property: 'insertAdjacentHTML', message: markup },
        { object: 'document', property: 'write', message: markup },
      ],
    },
  },
  { files: ['eslint.config.js', 'tests/**/*.js'], languageOptions: { globals: globals.node } },
];
