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
// - Its action: a short numeric field beside a "send code" action
//   ("Resend", "Enviar código", "获取验证码") is the field the code goes into.
// The lists are one file (sensitive_fields.json, "codeFieldNames").
const { codeFieldNames: CODE_FIELD_NAMES } = require('./sensitive_fields.json');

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
  return false;
}

// True when one of the texts names the action that sends a code: a word
// of "sendCode.words", the words of one of its phrases in one text, or
// one of its texts.
function namesSendCode(texts, names) {
  const list = names.sendCode;
  for (const text of texts) {
    if (typeof text !== 'string' || text === '') continue;
    const lower = text.normalize('NFKC').toLowerCase();
    if (list.texts.some((phrase) => lower.includes(phrase))) return true;
    const words = lower.split(/[^\p{L}\p{N}\p{M}]+/u).filter(Boolean);
    if (words.some((word) => list.words.includes(word))) return true;
    if (list.phrases.some((phrase) => phrase.every((word) => words.includes(word)))) return true;
  }
  return false;
}

module.exports = { namesCodeField, namesSendCode, CODE_FIELD_NAMES };
