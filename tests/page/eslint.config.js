'use strict';
// The lint of the page's script (lint.js runs it over the build's page
// folder): app.js, the sources as the build joins them into one scope,
// so a name two files both declare or that no file declares is found;
// and shim.js, the bridge's page half. Only the rules that find faults:
// a name used and never declared, one declared twice, one declared and
// never used. Style is not checked.
//
// The names both may use are the browser's. The shim's own global,
// ordalisHost, is not among them: the page reaches it as
// window.ordalisHost, which a page opened in an ordinary browser, with no
// shim, can ask for without a ReferenceError.
const globals = require('globals');

module.exports = [
  {
    files: ['app.js', 'shim.js'],
    languageOptions: {
      sourceType: 'script',
      globals: { ...globals.browser },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-undef': 'error',
      'no-redeclare': 'error',
      'no-unused-vars': 'error',
    },
  },
];
