// Interface texts in Chinese and English, in the language this browser chose
// (remembered in localStorage; at first the browser's own language). An entry
// without the chosen language's text shows its other one. "{name}"
// placeholders are filled from the parameters. The texts shared by every page
// are here; a feature's own texts live in its folder (features/<name>/messages.ts).

import type { LocalizedText } from './api/types';
import { ERROR_MESSAGES } from './messages/errors';
import { WEBSITE_MESSAGES } from './features/website/messages';
import { PUBLISHING_MESSAGES } from './features/publishing/messages';
import { SCREENSHOT_REFRESH_MESSAGES } from './features/screenshotRefresh/messages';
import { CLONE_MESSAGES } from './features/clone/messages';
import { EXTRACTION_MESSAGES } from './features/extraction/messages';
import { DOCS_EXPORT_MESSAGES } from './features/docsExport/messages';
import { PRODUCT_MESSAGES } from './features/products/messages';
import { PACKAGE_MESSAGES } from './features/packages/messages';
import { OUTLINE_MESSAGES } from './features/outline/messages';
import { EXPLORATION_MESSAGES } from './features/exploration/messages';
import { MOBILE_START_MESSAGES } from './features/exploration/mobileMessages';
import { READINESS_MESSAGES } from './features/readiness/messages';
import { MODEL_MESSAGES } from './features/models/messages';
import { SYSTEM_MESSAGES } from './features/system/messages';
import { ACCOUNT_MESSAGES } from './features/account/messages';
import { BLOG_MESSAGES } from './features/blog/messages';
import { CHAPTER_MESSAGES } from './features/chapters/messages';
import { AUTHORING_MESSAGES } from './features/authoring/messages';
import { SAVE_CONFLICT_MESSAGES } from './ui/saveConflictMessages';

type Params = Record<string, string | number>;

// Each entry: [Chinese, English].
const MESSAGES: Record<string, [string | null, string]> = {
  'action.add': ['添加', 'Add'],
  // Punctuation around a text, full-width in Chinese and plain in English.
  'text.aside': ['（{note}）', ' ({note})'],
  'text.labelled': ['{label}：{value}', '{label}: {value}'],
  'text.listSeparator': ['，', ', '],
  // An error code that the interface has no words for yet.
  'error.unknown': ['操作未能完成', 'The request could not be completed'],
  'file.none': ['未选择文件', 'No file chosen'],
  'file.choose': ['选择文件…', 'Choose file…'],
  'action.cancel': ['取消', 'Cancel'],
  'action.chooseFolder': ['选择文件夹…', 'Choose folder…'],
  'action.close': ['关闭', 'Close'],
  'progress.loading': ['正在加载…', 'Loading…'],
  'tree.open': ['展开', 'Open'],
  'tree.close': ['收起', 'Close'],
  'action.create': ['创建', 'Create'],
  'action.delete': ['删除', 'Delete'],
  'action.edit': ['编辑', 'Edit'],
  'action.refresh': ['刷新', 'Refresh'],
  'action.save': ['保存', 'Save'],
  'action.search': ['搜索', 'Search'],
  'leave.title': ['离开此页？', 'Leave this page?'],
  'leave.body': ['{what}有尚未保存的修改，离开后这些修改将丢失。', 'The changes to {what} are not saved yet and are lost if you leave.'],
  'leave.confirm': ['离开，不保存', 'Leave without saving'],
  'leave.otherNode': ['打开另一个节点？', 'Open another node?'],
  'leave.otherVersion': ['打开另一个版本？', 'Open another version?'],
  'leave.dialogTitle': ['关闭此对话框？', 'Close this dialog?'],
  'leave.panelTitle': ['关闭此节点的详情？', 'Close this node\'s details?'],
  'leave.dialogBody': ['{what}有尚未保存的修改，关闭后这些修改将丢失。', 'The changes to {what} are not saved yet and are lost if you close it.'],
  'leave.dialogConfirm': ['关闭，不保存', 'Close without saving'],
  // A save refused because another version was stored meanwhile (ui/ConflictPanel.tsx).
  'conflict.compare': ['与已保存的版本对比', 'Compare with the saved version'],
  'conflict.keepMine': ['保存我的文本，替换已保存的版本', 'Save my text over the saved version'],
  'conflict.takeTheirs': ['改用已保存的版本…', 'Use the saved version…'],
  'conflict.theirs': ['已保存的版本（只读）', 'The saved version (read-only)'],
  'conflict.diff': ['从我的文本（−）到已保存的版本（+）', 'From your text (−) to the saved version (+)'],
  'conflict.takenBody': ['编辑器里现在是已保存的版本。你的文本没有保存，仍保留在下面：请先复制，再点“完成”。', 'The editor now holds the saved version. Your text is not saved and is kept below: copy it, then press "Done".'],
  'conflict.kept': ['你的文本（未保存，只读）', 'Your text (not saved, read-only)'],
  'conflict.keptName': ['冲突时保留下来的你的文本', 'your text kept from the conflict'],
  'conflict.copy': ['复制我的文本', 'Copy my text'],
  'conflict.copied': ['已复制到剪贴板', 'Copied to the clipboard'],
  'conflict.copyByHand': ['无法写入剪贴板：文本已选中，请按 Ctrl+C 复制。', 'The clipboard could not be written: the text is selected, press Ctrl+C to copy it.'],
  'conflict.done': ['完成', 'Done'],
  // A typed field as the question names it, by its label.
  'leave.field': ['“{label}”', '"{label}"'],

  'nav.group.work': ['文档工作', 'Documentation'],
  'nav.group.site': ['网站与发布', 'Site and publishing'],
  'nav.group.settings': ['设置', 'Settings'],
  'nav.projects': ['产品', 'Products'],
  'nav.projectOverview': ['项目概览', 'Project overview'],
  'nav.documentPreparation': ['文档大纲', 'Outline'],
  'nav.documentCreation': ['文档创作', 'Writing'],
  'nav.documentGeneration': ['文档生成', 'Generation'],
  'nav.preview': ['文档预览', 'Preview'],
  'nav.website': ['项目网站', 'Website'],
  'nav.blogArticles': ['博客文章', 'Blog articles'],
  'nav.publishing': ['发布', 'Publishing'],
  'nav.environment': ['运行环境', 'Environment'],
  'nav.account': ['账号', 'Account'],
  'nav.soon': ['即将推出', 'soon'],
  'nav.unavailable': ['暂不可用', 'Not available yet'],

  'shell.navigation': ['主导航', 'Main navigation'],
  'shell.menu': ['菜单', 'Menu'],
  'shell.currentProduct': ['当前产品', 'Current product'],
  'shell.chooseProduct': ['— 选择产品 —', '— choose a product —'],
  'shell.noProducts': ['产品列表暂不可用', 'Product list not available'],
  'shell.language': ['语言', 'Language'],
  'connection.connecting': ['正在连接', 'Connecting'],
  'connection.open': ['已连接', 'Connected'],
  'connection.reconnecting': ['连接中断，正在重连', 'Disconnected, reconnecting'],
  'connection.notOpen': ['与服务的实时连接尚未建立，请稍后重试', 'The live connection to the server is not open; try again shortly'],

  'pager.summary': ['共 {total} 条，第 {page} / {pages} 页', '{total} in all, page {page} of {pages}'],
  'pager.previous': ['上一页', 'Previous'],
  'pager.next': ['下一页', 'Next'],

  'preview.linkElsewhere': ['此链接无法在预览中打开', 'This link cannot be opened in the preview'],
  'preview.openSite': ['在新窗口打开', 'Open in a new window'],
  'preview.frame': ['文档站点预览', 'Documentation site preview'],

  'unavailable.title': ['此功能暂不可用', 'Not available yet'],
  'unavailable.body': ['该页面所依赖的服务功能尚未就绪，就绪后会在这里出现。', 'The server feature behind this page is not ready yet; it will appear here once it is.'],
  'notFound.title': ['页面不存在', 'Page not found'],
  'notFound.back': ['返回产品列表', 'Back to the products'],
  'language.zh-CN': ['简体中文', 'Simplified Chinese'],
  'language.en': ['英文', 'English'],

  'environment.title': ['运行环境', 'Environment'],

  'time.seconds': ['{n} 秒', '{n} s'],
  'time.minutes': ['{m} 分 {s} 秒', '{m} min {s} s'],

  // Each feature's own texts, in its folder.
  ...ERROR_MESSAGES,
  ...WEBSITE_MESSAGES,
  ...SCREENSHOT_REFRESH_MESSAGES,
  ...CLONE_MESSAGES,
  ...PUBLISHING_MESSAGES,
  ...EXTRACTION_MESSAGES,
  ...DOCS_EXPORT_MESSAGES,
  ...PRODUCT_MESSAGES,
  ...PACKAGE_MESSAGES,
  ...OUTLINE_MESSAGES,
  ...EXPLORATION_MESSAGES,
  ...MOBILE_START_MESSAGES,
  ...READINESS_MESSAGES,
  ...MODEL_MESSAGES,
  ...SYSTEM_MESSAGES,
  ...ACCOUNT_MESSAGES,
  ...BLOG_MESSAGES,
  ...CHAPTER_MESSAGES,
  ...AUTHORING_MESSAGES,
  ...SAVE_CONFLICT_MESSAGES,
};

// "{name}" is the parameter; "{name|one|other}" is the word that agrees
// with the number in it, by the language's plural rules ("1 image", "2 images").
function fill(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(/\{(\w+)((?:\|[^|{}]*)*)\}/g, (whole, name: string, forms: string) => {
    if (!(name in params)) return whole;
    if (!forms) return String(params[name]);
    const [one, other] = forms.slice(1).split('|');
    const category = pluralRules(current).select(Number(params[name]));
    return category === 'one' ? one : other ?? one;
  });
}

export type Language = 'zh' | 'en';
export const LANGUAGES: readonly Language[] = ['zh', 'en'];
// The BCP 47 tag of each language, for the page, for dates and for text marked with its language.
export const LANGUAGE_TAGS: Record<Language, string> = { zh: 'zh-CN', en: 'en' };
// One set of plural rules a language, made when first needed.
const PLURAL_RULES: Partial<Record<Language, Intl.PluralRules>> = {};
function pluralRules(language: Language): Intl.PluralRules {
  return (PLURAL_RULES[language] ??= new Intl.PluralRules(LANGUAGE_TAGS[language]));
}
const LANGUAGE_KEY = 'qorva.language';

// The stored choice when there is one, else the browser's first language:
// Chinese for any "zh" tag, English for everything else.
export function languageFor(stored: string | null, browserLanguages: readonly string[]): Language {
  if (stored === 'zh' || stored === 'en') return stored;
  return (browserLanguages[0] ?? '').toLowerCase().startsWith('zh') ? 'zh' : 'en';
}

function initialLanguage(): Language {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(LANGUAGE_KEY);
  } catch {
    // storage unavailable: the browser's language decides
  }
  const browser = typeof navigator === 'undefined' ? [] : navigator.languages?.length ? navigator.languages : [navigator.language];
  return languageFor(stored, browser);
}

let current: Language = initialLanguage();
const listeners = new Set<(language: Language) => void>();

export function language(): Language {
  return current;
}

// The BCP 47 tag of the chosen language, for the page and for dates.
export function languageTag(): string {
  return LANGUAGE_TAGS[current];
}

export function setLanguage(next: Language): void {
  if (!LANGUAGES.includes(next)) return;
  try {
    localStorage.setItem(LANGUAGE_KEY, next);
  } catch {
    // not remembered, but still switched for this page
  }
  if (next === current) return;
  current = next;
  listeners.forEach((listener) => listener(next));
}

export function onLanguageChange(listener: (language: Language) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function t(key: string, params?: Params): string {
  const entry = MESSAGES[key];
  if (!entry) return fill(key, params);
  const text = current === 'zh' ? entry[0] ?? entry[1] : entry[1] || entry[0] || key;
  return fill(text, params);
}

export function hasMessage(key: string): boolean {
  return key in MESSAGES;
}

// The word for a state or kind that the server sends as a key ("succeeded",
// "done", "active"): the entry "<prefix>.<value>" when there is one, else
// the value as sent, for states that belong to another program.
export function termFor(prefix: string, value: string): string {
  const key = `${prefix}.${value}`;
  return key in MESSAGES ? t(key) : value;
}

// A note in brackets after a text, with the language's own brackets.
export function aside(note: string | number): string {
  return t('text.aside', { note });
}

export function listOf(items: readonly string[]): string {
  return items.join(t('text.listSeparator'));
}

// The text of an error code in the chosen language: the interface's entry
// "error.<code>", else an entry named by the code itself (the export and the
// screenshot refresh word their failures so). For a code without words the
// English interface shows the server's message, which is the code written
// out in English; the Chinese one says that the request failed, and the code
// is shown beside it wherever an error is.
export function errorForCode(code: string | null | undefined, serverMessage: string, params?: Params): string {
  return errorWords(code, params) ?? (current === 'zh' ? t('error.unknown') : serverMessage);
}

// The interface's own words for an error code, or null when it has none.
export function errorWords(code: string | null | undefined, params?: Params): string | null {
  if (code && `error.${code}` in MESSAGES) return t(`error.${code}`, params);
  if (code && code in MESSAGES) return t(code, params);
  return null;
}

// A server text that may come with a localised companion ({code, params,
// fallback}): the companion in the interface's language when its code is
// known here, else the server's fallback, else the text as sent.
export function localized(text: string | null | undefined, companion?: LocalizedText | null): string {
  if (companion && hasMessage(companion.code)) return t(companion.code, companion.params);
  return companion?.fallback ?? text ?? '';
}
