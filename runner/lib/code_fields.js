'use strict';
// A field for a one-time code: its id, name, hint, label or description
// says code, one-time code, OTP, verification or PIN (or 验证码, 动态码, 口令,
// 校验码). What goes into it is a secret like a password. The names are
// one list (sensitive_fields.json, "codeFieldNames"): a postal, country or
// promo code is no secret.
const { codeFieldNames: CODE_FIELD_NAMES } = require('./sensitive_fields.json');

// True when one of the texts names a code field. Uses nothing outside its
// own body: the pages of the controlled browser run the same code.
function namesCodeField(texts, names) {
  for (const text of texts) {
    if (typeof text !== 'string' || text === '') continue;
    if (names.texts.some((word) => text.includes(word))) return true;
    // "otpCode", "OTPCode", "sms_code", "one-time-code": words apart, in lower case.
    const words = text
      .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
      .replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2')
      .toLowerCase()
      .split(/[^a-z0-9]+/)
      .filter(Boolean);
    for (let i = 0; i < words.length; i++) {
      if (!names.words.includes(words[i])) continue;
      if (words[i] === 'code' && i > 0 && names.notAfter.includes(words[i - 1])) continue;
      return true;
    }
  }
  return false;
}

module.exports = { namesCodeField, CODE_FIELD_NAMES };
