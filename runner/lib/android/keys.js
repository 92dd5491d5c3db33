'use strict';
// The keys a press may name: the script's key names, Back and Home, or an
// Android key code by its own name.
const { RunnerError } = require('../errors');

const KEYS = {
  enter: 'KEYCODE_ENTER',
  tab: 'KEYCODE_TAB',
  backspace: 'KEYCODE_DEL',
  delete: 'KEYCODE_FORWARD_DEL',
  escape: 'KEYCODE_ESCAPE',
  space: 'KEYCODE_SPACE',
  arrowup: 'KEYCODE_DPAD_UP',
  arrowdown: 'KEYCODE_DPAD_DOWN',
  arrowleft: 'KEYCODE_DPAD_LEFT',
  arrowright: 'KEYCODE_DPAD_RIGHT',
  pageup: 'KEYCODE_PAGE_UP',
  pagedown: 'KEYCODE_PAGE_DOWN',
  back: 'KEYCODE_BACK',
  home: 'KEYCODE_HOME',
};

function keyCode(name) {
  const text = String(name).trim();
  if (/^KEYCODE_[A-Z0-9_]{1,40}$/.test(text)) return text;
  const code = KEYS[text.toLowerCase().replace(/[\s_-]/g, '')];
  if (!code) throw new RunnerError('this key cannot be pressed on an Android device', 'keyUnsupported');
  return code;
}

module.exports = { keyCode, KEYS };
