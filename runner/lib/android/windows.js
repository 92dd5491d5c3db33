'use strict';
// The windows on a device's screen as `dumpsys window windows` lists them,
// and the parts of a picture no window dump describes. A window dump holds
// one window (the active one); the list tells every other (the other half
// of a split screen, a notification, the keyboard, the system bars), top
// first, with its frame, whether it is shown and whether it dims what lies
// beneath it. Their texts are never read: what no dump describes is painted.

// The list's header of a window: "Window #3 Window{a1b2c3 u0 com.example/.Main}:".
const HEADER = /^\s*Window #(\d+) Window\{([0-9a-f]+) (?:u\d+ )?([^}]*)\}:?\s*$/;
const RECT = '\\[(-?\\d+),(-?\\d+)\\]\\[(-?\\d+),(-?\\d+)\\]';
// "mFrame=[l,t][r,b]" on older releases, "frame=[l,t][r,b]" inside the "Frames:" line on newer ones.
const FRAME = new RegExp(`(?:^|\\s)m?[Ff]rame=${RECT}`);
// A listing far longer than this is no screen's; the rest is left unread (and painted).
const MOST_WINDOWS = 200;

function rectOf(match) {
  const [x1, y1, x2, y2] = match.slice(1, 5).map(Number);
  return { x: x1, y: y1, width: Math.max(0, x2 - x1), height: Math.max(0, y2 - y1) };
}

// The windows of the listing, top first: { id, title, frame, shown, dims,
// wallpaper }; null when the text lists none (the device cannot tell).
function parseWindows(text) {
  const windows = [];
  let current = null;
  let indent = 0;
  let truncated = false;
  for (const line of String(text || '').split('\n')) {
    const header = HEADER.exec(line);
    if (header) {
      if (windows.length >= MOST_WINDOWS) {
        truncated = true;
        break;
      }
      current = { id: header[2], title: header[3].trim(), package: '', frame: null, shown: true, dims: false, wallpaper: false, display: 0 };
      indent = line.length - line.trimStart().length;
      windows.push(current);
      continue;
    }
    if (!current || line.trim() === '') continue;
    // A window's lines are indented below its header; the window manager's
    // other state after the list is not.
    if (line.length - line.trimStart().length <= indent) {
      current = null;
      continue;
    }
    const frame = current.frame ? null : FRAME.exec(line);
    if (frame) current.frame = rectOf(frame);
    const said = (name) => {
      const match = new RegExp(`(?:^|\\s)${name}=(\\S+)`).exec(line);
      return match ? match[1] : null;
    };
    const visibility = said('mViewVisibility');
    if (visibility !== null && Number.parseInt(visibility, 16) !== 0) current.shown = false;
    for (const name of ['mHasSurface', 'isOnScreen', 'isVisible']) if (said(name) === 'false') current.shown = false;
    if (/Surface: shown=false/.test(line)) current.shown = false;
    if (/\bDIM_BEHIND\b/.test(line)) current.dims = true;
    if (/\bty=WALLPAPER\b/.test(line)) current.wallpaper = true;
    const owner = said('package');
    if (owner !== null && !current.package) current.package = owner;
    const display = said('mDisplayId');
    if (display !== null) current.display = Number(display);
  }
  if (!windows.length) return null;
  const list = windows.filter((window) => window.display === 0);
  list.truncated = truncated;
  return list;
}

const sameArea = (a, b) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
const inside = (a, b) => a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
const hasArea = (a) => Boolean(a) && a.width > 0 && a.height > 0;

// The shown window a dump holds: the topmost one whose frame is the dump's
// window, else the topmost that holds it, one of the dumped app's package
// first (a shown overlay of the same size above it is not the one dumped);
// null when none does.
function dumpedWindow(windows, area, appPackage = '') {
  if (!windows || !area) return null;
  const shown = windows.filter((window) => window.shown && !window.wallpaper && hasArea(window.frame));
  const own = (window) => Boolean(appPackage) && (window.package === appPackage || window.title.split('/')[0] === appPackage);
  for (const fits of [(w) => sameArea(w.frame, area), (w) => inside(area, w.frame)]) {
    const found = shown.find((w) => fits(w) && own(w)) || shown.find(fits);
    if (found) return found;
  }
  return null;
}

// What of `area` none of `cutters` covers, as rectangles.
function uncovered(area, cutters) {
  let left = hasArea(area) ? [area] : [];
  for (const cut of cutters) {
    if (!hasArea(cut)) continue;
    const next = [];
    for (const r of left) {
      const x1 = Math.max(r.x, cut.x);
      const y1 = Math.max(r.y, cut.y);
      const x2 = Math.min(r.x + r.width, cut.x + cut.width);
      const y2 = Math.min(r.y + r.height, cut.y + cut.height);
      if (x1 >= x2 || y1 >= y2) {
        next.push(r);
        continue;
      }
      const pieces = [
        { x: r.x, y: r.y, width: r.width, height: y1 - r.y },
        { x: r.x, y: y2, width: r.width, height: r.y + r.height - y2 },
        { x: r.x, y: y1, width: x1 - r.x, height: y2 - y1 },
        { x: x2, y: y1, width: r.x + r.width - x2, height: y2 - y1 },
      ];
      next.push(...pieces.filter(hasArea));
    }
    left = next;
  }
  return left;
}

// The frames (on the screen) of the shown windows above the dumped one:
// a notification, the keyboard, a bar over the app. None when the dumped
// one is not in the list: then only what lies outside it is painted.
function windowsAbove(windows, dumped, screen) {
  if (!windows || !dumped) return [];
  const top = windows.indexOf(dumped);
  const areas = [];
  for (const window of windows.slice(0, Math.max(0, top))) {
    if (!window.shown || window.wallpaper || !hasArea(window.frame)) continue;
    const shown = screen ? clip(window.frame, screen) : window.frame;
    if (hasArea(shown)) areas.push(shown);
  }
  return areas;
}

function clip(r, screen) {
  const x1 = Math.max(r.x, 0);
  const y1 = Math.max(r.y, 0);
  const x2 = Math.min(r.x + r.width, screen.width);
  const y2 = Math.min(r.y + r.height, screen.height);
  return { x: x1, y: y1, width: Math.max(0, x2 - x1), height: Math.max(0, y2 - y1) };
}

// The screen's rotation as the input manager tells it: the internal
// viewport's orientation, else the first touch screen's surface
// orientation; null when the text tells neither.
function parseRotation(text) {
  const said = String(text || '');
  const viewport = /Viewport INTERNAL:[^\n]*?\borientation=([0-3])\b/.exec(said);
  if (viewport) return Number(viewport[1]);
  const surface = /SurfaceOrientation:\s*([0-3])\b/.exec(said);
  return surface ? Number(surface[1]) : null;
}

module.exports = { parseWindows, dumpedWindow, uncovered, windowsAbove, parseRotation, sameArea };
