// ESLint for the page: only rules that find faults (promises nobody awaits or
// catches, hooks that read stale values or run conditionally, values left
// unused); formatting and style are not its business.
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const unusedValues = [
  'error',
  { args: 'after-used', argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' },
];

export default tseslint.config(
  { ignores: ['dist-native/**', 'build/**', 'node_modules/**'] },
  {
    // The page and its unit tests, with type information from page/tsconfig.json.
    files: ['page/**/*.{ts,tsx}'],
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { project: './page/tsconfig.json', tsconfigRootDir: import.meta.dirname },
      globals: globals.browser,
    },
    plugins: { '@typescript-eslint': tseslint.plugin, 'react-hooks': reactHooks },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      '@typescript-eslint/no-floating-promises': 'error',
      '@typescript-eslint/no-misused-promises': 'error',
      '@typescript-eslint/no-unused-vars': unusedValues,
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // A control character in a pattern is usually a typing slip.
      'no-control-regex': 'error',
    },
  },
  {
    // Browser tests, the dev stand and helper scripts: plain modules, no type information.
    files: ['page/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
    plugins: { '@typescript-eslint': tseslint.plugin },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: { '@typescript-eslint/no-unused-vars': unusedValues },
  },
);
