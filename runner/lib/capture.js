'use strict';
// What leaves the controlled browser as a picture: masked screenshots. A screenshot never trusts that the
// server masked the page first: it masks every frame itself, checks that
// every sensitive field really is covered, and refuses the picture when one
// is not.
const { RunnerError } = require('./errors');
const { TOOLBAR_HOST_ID } = require('./toolbar');

// The fields whose values must never reach a picture or an answer, the id of
// the mask style and its fill: one list, which the server's own page scripts
// are built from too.
const SENSITIVE_FIELDS = require('./sensitive_fields.json');

const MASK_STYLE_ID = SENSITIVE_FIELDS.maskStyleId;
const MASK_SELECTORS = Object.freeze([...SENSITIVE_FIELDS.selectors]);
// The mark of an element whose text, value or shown attribute holds a known
// secret (a page that echoes the password after sign-in). The reading of the
// page's values sets and clears it right before every picture; the picture
// paints it as it paints a password field. Not one of the field selectors:
// such an element's own value is no new secret.
const SECRET_TEXT_MARK_ATTRIBUTE = 'data-qorva-secret-text';
// What lies inside such an element is painted with it: a part that sets a
// text fill or an SVG fill of its own would otherwise show through.
const PICTURE_SELECTORS = Object.freeze([
  ...MASK_SELECTORS,
  `[${SECRET_TEXT_MARK_ATTRIBUTE}]`,
  `[${SECRET_TEXT_MARK_ATTRIBUTE}] *`,
]);
// An opaque fill, not a blur: a blurred field still shows how long the
// value is, and a fill can be checked pixel by pixel.
const MASK_COLOUR = SENSITIVE_FIELDS.maskColour;
const MASK_RULE =
  `{background:${MASK_COLOUR} !important;background-image:none !important;color:transparent !important;` +
  '-webkit-text-fill-color:transparent !important;text-shadow:none !important;caret-color:transparent !important;' +
  'box-shadow:none !important;filter:none !important;' +
  // SVG draws its text with a fill and a stroke, not with a colour.
  'fill:transparent !important;stroke:transparent !important;}';

// Runs inside each frame: adds the style once (or brings an older one up to
// the list) to the document and to every open shadow root, whose fields a
// document's style does not reach, then answers whether every sensitive
// field shows the mask colour. A page whose policy blocked the style
// answers masked false.
function maskInFrame({ id, selectors, rule, colour }) {
  const list = selectors.join(',');
  const roots = [document];
  for (let i = 0; i < roots.length; i += 1) {
    for (const element of roots[i].querySelectorAll('*')) if (element.shadowRoot) roots.push(element.shadowRoot);
  }
  for (const root of roots) {
    let style = root.getElementById(id);
    if (!style) {
      style = document.createElement('style');
      style.id = id;
      (root === document ? document.head || document.documentElement : root).appendChild(style);
    }
    if (style.textContent !== list + rule) style.textContent = list + rule;
  }
  for (const root of roots) {
    for (const field of root.querySelectorAll(list)) {
      if (getComputedStyle(field).backgroundColor !== colour) return { masked: false };
    }
  }
  return { masked: true };
}

async function maskFrames(page) {
  const args = { id: MASK_STYLE_ID, selectors: PICTURE_SELECTORS, rule: MASK_RULE, colour: MASK_COLOUR };
  for (const frame of page.frames()) {
    let answer;
    try {
      answer = await frame.evaluate(maskInFrame, args);
    } catch (error) {
      // A frame that went away while it was masked is no longer in the picture.
      if (frame.isDetached()) continue;
      throw new RunnerError(`a frame could not be masked: ${error.message.split('\n')[0]}`, 'maskFailed');
    }
    if (!answer || answer.masked !== true) throw new RunnerError('a sensitive field stayed unmasked', 'maskFailed');
  }
}

// Runs in the page: hides the session toolbar (or gives it back its own
// visibility) and answers the inline visibility it had before.
function setToolbarVisibility({ id, visibility, priority }) {
  const host = document.getElementById(id);
  if (!host) return null;
  const before = { visibility: host.style.getPropertyValue('visibility'), priority: host.style.getPropertyPriority('visibility') };
  if (visibility) host.style.setProperty('visibility', visibility, priority);
  else host.style.removeProperty('visibility');
  return before;
}

async function toolbarVisibility(page, state) {
  try {
    return await page.evaluate(setToolbarVisibility, { id: TOOLBAR_HOST_ID, ...state });
  } catch {
    // A page in the middle of a navigation brings a new toolbar of its own.
    return null;
  }
}

// The session toolbar is Qorva's, not the product's: every picture can end
// up in the product's documentation, so none shows it. It is hidden for the
// picture only and shown as it was right after.
async function maskedScreenshot(page, fullPage) {
  await maskFrames(page);
  const before = await toolbarVisibility(page, { visibility: 'hidden', priority: 'important' });
  try {
    const bytes = await page.screenshot({ type: 'png', fullPage: Boolean(fullPage), animations: 'disabled' });
    return bytes.toString('base64');
  } finally {
    if (before) await toolbarVisibility(page, before);
  }
}

module.exports = {
  maskFrames,
  maskedScreenshot,
  MASK_COLOUR,
  MASK_SELECTORS,
  MASK_STYLE_ID,
  PICTURE_SELECTORS,
  SECRET_TEXT_MARK_ATTRIBUTE,
};
