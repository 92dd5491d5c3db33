'use strict';
// A field for a one-time code, by what it is and by what names it. What
// goes into it is a secret like a password.
// - Its names: its id, name, hint, label or description says code,
//   one-time code, OTP, verification or PIN, in the languages the
//   interface serves and the common others ("Código", "Bestätigungscode",
//   "код подтверждения"; "验证码", "確認コード", "인증번호" as texts, since
//   those scripts write no spaces between words). Names are read as
//   Unicode words: "Código" is one word, not "c" and "digo". A postal,
//   country or promo code is no secret: a code word beside one of
//   "notWith" names no code field.
// - What it is: a short field of digits beside a "send code" action
//   ("Resend", "Enviar código", "获取验证码"), or beside a countdown
//   ("0:59", "إعادة الإرسال بعد 00:45", "30s") in any language, is the
//   field the code goes into. A countdown tells it where no list knows
//   the words: a code that expires shows how long it has left.
// - A field whose names say password ("wifi_password", the hint
//   "Password", "Contraseña", "密码") holds a secret whatever its kind
//   (a field that shows what is typed into it, as a Wi-Fi password field
//   does): those names are in "password", checked the same way.
// The lists are one file (sensitive_fields.json, "codeFieldNames" and
// "passwordFieldNames").
const FIELD_NAMES = require('./sensitive_fields.json');

const CODE_FIELD_NAMES = Object.freeze({ ...FIELD_NAMES.codeFieldNames, password: FIELD_NAMES.passwordFieldNames });

// True when one of the texts names a code field. Uses nothing outside its
// own body: the pages of the controlled browser run the same code.
function namesCodeField(texts, names) {
  // "otpCode", "OTPCode", "sms_code", "smsOTPCode1", "one-time-code",
  // "Código de verificación": words apart, in lower case, a digit that
  // numbers a box of a code ("code1") left off.
  const wordsOf = (text) =>
    text
      .normalize('NFKC')
      .replace(/(\p{Ll}|\p{N})(\p{Lu})/gu, '$1 $2')
      .replace(/(\p{Lu}+)(\p{Lu}\p{Ll})/gu, '$1 $2')
      .toLowerCase()
      .split(/[^\p{L}\p{N}\p{M}]+/u)
      .filter(Boolean)
      .map((word) => (/^\p{L}+\p{N}{1,2}$/u.test(word) ? word.replace(/\p{N}+$/u, '') : word));
  for (const text of texts) {
    if (typeof text !== 'string' || text === '') continue;
    const words = wordsOf(text);
    if (words.some((word) => names.notWith.includes(word))) continue;
    const lower = text.normalize('NFKC').toLowerCase();
    if (names.texts.some((phrase) => lower.includes(phrase))) return true;
    if (words.some((word) => names.words.includes(word))) return true;
  }
  return Boolean(names.password) && namesCodeField(texts, names.password);
}

// True when one of the texts names the action that sends a code: a word
// of "sendCode.words", the words of one of its phrases in one text, or
// one of its texts; or shows a countdown, in any language: minutes and
// seconds ("0:59", "01:30") or seconds with their unit ("30s", "30 秒").
// Uses nothing outside its own body: the pages run the same code.
function namesSendCode(texts, names) {
  const list = names.sendCode;
  const COUNTDOWN = /(?:^|[^\p{N}:.,])\p{N}{1,2}:\p{N}{2}(?![\p{N}:])|(?:^|[^\p{N}.,:])\p{N}{1,3} ?(?:(?:s|sec|secs|seconds|с|сек|ث|ثانية|सेकंड|שניות)(?![\p{L}\p{N}])|秒|초|วินาที)/u;
  for (const text of texts) {
    if (typeof text !== 'string' || text === '') continue;
    const lower = text.normalize('NFKC').toLowerCase();
    if (COUNTDOWN.test(lower)) return true;
    if (list.texts.some((phrase) => lower.includes(phrase))) return true;
    const words = lower.split(/[^\p{L}\p{N}\p{M}]+/u).filter(Boolean);
    if (words.some((word) => list.words.includes(word))) return true;
    if (list.phrases.some((phrase) => phrase.every((word) => words.includes(word)))) return true;
  }
  return false;
}

module.exports = { namesCodeField, namesSendCode, CODE_FIELD_NAMES };
