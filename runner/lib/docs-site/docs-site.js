// The docs site page's own script, shared by every page of a site: loaded
// after the page's configuration (window.$docsify) and before the library,
// so its plugin is in place when the library starts (the preview); a page
// rendered ahead (the exported site) runs it without the library. The site
// version comes with the script element, as the page's one value it needs.
(function () {
  'use strict';
  var MESSAGES = {
    'zh-CN': { settingsLabel: '文档显示设置', siteNavLabel: '站点导航', homeNav: '主页', docsNav: '文档', blogNav: '博客', languageLabel: '切换语言', languageMenuLabel: '语言', themeToDark: '切换到暗色主题', themeToLight: '切换到亮色主题', searchPlaceholder: '搜索...', searchLabel: '搜索文档', fileTitle: '当前页面是通过 file:// 从磁盘直接打开的。', fileLead: '需要 HTTP 服务才能正常加载。请将整个文档目录部署到 Nginx 静态站点，或在文档根目录运行 ', fileTrail: '，再通过命令输出的地址访问。', toc: '本页内容', lightbox: '图片预览', closeLightbox: '关闭图片预览', zoomImage: '查看大图', zoomImageAlt: '查看大图：' },
    en: { settingsLabel: 'Document display settings', siteNavLabel: 'Site navigation', homeNav: 'Home', docsNav: 'Documentation', blogNav: 'Blog', languageLabel: 'Switch language', languageMenuLabel: 'Language', themeToDark: 'Switch to dark theme', themeToLight: 'Switch to light theme', searchPlaceholder: 'Search...', searchLabel: 'Search documentation', fileTitle: 'This page is opened directly from disk via file://.', fileLead: 'It must be served over HTTP. Deploy the entire documentation directory to an Nginx static site, or run ', fileTrail: ' in the documentation root, then open the address printed by the command.', toc: 'On this page', lightbox: 'Image preview', closeLightbox: 'Close image preview', zoomImage: 'View full image', zoomImageAlt: 'View full image: ' }
  };
  var config = window.$docsify = window.$docsify || {};
  var base = String(config.siteBasePath || '/').replace(/\/+$/, '');
  var root = document.documentElement;
  var siteVersion = (document.currentScript && document.currentScript.getAttribute('data-docs-site-version')) || '';
  var store = {
    get: function (key) { try { return localStorage.getItem(key); } catch (error) { return null; } },
    set: function (key, value) { try { localStorage.setItem(key, value); } catch (error) {} }
  };

  // Markdown is written by models from the user's pages: whatever the
  // browser draws from it passes the allow-list the exported site passes
  // (docs-allow-list.js, loaded before the library), put into DOMPurify's
  // terms. Without the table or the library nothing is drawn.
  var purifier = null;
  var drawingFrame = false;
  var FRAME_EXTRA = { button: ['class', 'aria-label', 'type'] };
  function listed(names, name) {
    for (var i = 0; i < names.length; i++) {
      var entry = names[i];
      if (entry === name) return true;
      if (entry.charAt(entry.length - 1) === '*' && name.indexOf(entry.slice(0, -1)) === 0 && name.length >= entry.length) return true;
    }
    return false;
  }
  function schemeOf(address) {
    // As browsers read an address: without its control characters and blanks.
    var compact = String(address).replace(/[\u0000-\u0020\u007f-\u009f]/g, '');
    var match = /^([a-z][a-z0-9+.\-]*):/i.exec(compact);
    return match ? match[1].toLowerCase() : null;
  }
  function makePurifier() {
    var table = window.QorvaDocsAllowList;
    var library = window.DOMPurify;
    if (!table || !library || typeof library.sanitize !== 'function') return null;
    var tags = table.tags.slice();
    var names = [];
    Object.keys(table.attributes).forEach(function (tag) {
      table.attributes[tag].forEach(function (name) {
        if (name.charAt(name.length - 1) !== '*' && names.indexOf(name) < 0) names.push(name);
      });
    });
    var global = table.attributes['*'] || [];
    var reserved = new RegExp(table.reservedIds, 'i');
    library.addHook('uponSanitizeElement', function (node, data) {
      if (data.tagName === 'input' && table.inputTypes.indexOf(String(node.getAttribute('type') || '').toLowerCase()) < 0) {
        node.parentNode.removeChild(node);
      }
    });
    library.addHook('uponSanitizeAttribute', function (node, data) {
      var tag = node.nodeName.toLowerCase();
      var name = data.attrName;
      var own = table.attributes[tag] || [];
      var frame = drawingFrame ? FRAME_EXTRA[tag] || [] : [];
      if (!listed(global, name) && !listed(own, name) && !listed(frame, name)) {
        data.keepAttr = false;
        return;
      }
      if (name === 'id' && !drawingFrame && reserved.test(String(data.attrValue).trim())) {
        data.keepAttr = false;
        return;
      }
      if (table.urlAttributes.indexOf(name) >= 0) {
        var value = String(data.attrValue);
        var scheme = schemeOf(value);
        var schemes = table.schemesByTag[tag] || table.schemes;
        if (scheme !== null && schemes.indexOf(scheme) < 0) data.keepAttr = false;
        // A protocol-relative address passes; a backslash start reads as one too.
        else if (scheme === null && /^[\u0000-\u0020]*[\\]/.test(value)) data.keepAttr = false;
        // The scheme was checked here: the library's own check of it would
        // refuse a data: image, which the table allows.
        else data.forceKeepAttr = true;
      }
    });
    var base = {
      ALLOWED_TAGS: tags,
      ALLOWED_ATTR: names,
      ALLOW_DATA_ATTR: listed(global, 'data-x'),
      ALLOW_ARIA_ATTR: listed(global, 'aria-x'),
      FORBID_CONTENTS: table.droppedWithContent.slice(),
      ALLOW_UNKNOWN_PROTOCOLS: false
    };
    var frameConfig = {};
    Object.keys(base).forEach(function (key) { frameConfig[key] = base[key]; });
    frameConfig.ALLOWED_TAGS = tags.concat(Object.keys(FRAME_EXTRA));
    frameConfig.ALLOWED_ATTR = names.concat(FRAME_EXTRA.button);
    return function (html, frame) {
      drawingFrame = frame;
      try {
        return library.sanitize(String(html == null ? '' : html), frame ? frameConfig : base);
      } finally {
        drawingFrame = false;
      }
    };
  }
  function purify(html, frame) {
    if (!purifier) purifier = makePurifier();
    return purifier ? purifier(html, frame) : '';
  }

  if (config.siteBasePath && config.siteBasePath !== '/' && location.pathname === base) {
    history.replaceState(null, '', config.siteBasePath + location.search + location.hash);
  }
  if (siteVersion && location.protocol !== 'file:' && window.XMLHttpRequest) {
    var open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (method, url) {
      var args = Array.prototype.slice.call(arguments);
      try {
        var target = new URL(url, location.href);
        if (target.origin === location.origin && /\.md$/i.test(target.pathname)) {
          target.searchParams.set('v', siteVersion);
          args[1] = target.toString();
        }
      } catch (error) {}
      return open.apply(this, args);
    };
  }

  function documentLanguages() {
    var list = Array.isArray(config.documentLanguages) ? config.documentLanguages : String(config.documentLanguages || '').split(',');
    var out = [];
    list.forEach(function (entry) {
      var code = String(entry).trim().toLowerCase();
      var language = code.indexOf('zh') === 0 ? 'zh-CN' : code.indexOf('en') === 0 ? 'en' : '';
      if (language && out.indexOf(language) < 0) out.push(language);
    });
    return out.length ? out : ['zh-CN', 'en'];
  }
  var languages = documentLanguages();
  var fallbackLocale = root.getAttribute('data-docs-default-locale') || root.getAttribute('lang') || 'zh-CN';
  var locale = /^zh/i.test(fallbackLocale) ? 'zh-CN' : 'en';
  var storedLocale = store.get('qorva-docs-locale');
  if (storedLocale === 'en' || storedLocale === 'zh-CN') locale = storedLocale;
  if (languages.indexOf(locale) < 0) locale = languages[0];
  var defaultTheme = root.getAttribute('data-docs-default-theme') === 'light' ? 'light' : 'dark';

  function message(key) {
    var table = MESSAGES[locale] || {};
    if (Object.prototype.hasOwnProperty.call(table, key)) return table[key];
    return MESSAGES['zh-CN'][key] || '';
  }
  function currentTheme() { return root.classList.contains('dark') ? 'dark' : 'light'; }
  function isBlogPage() {
    var path = decodeURIComponent(location.pathname).replace(/\/+$/, '');
    var blog = base + '/blog';
    return path === blog || path.indexOf(blog + '/') === 0;
  }
  function apply() {
    root.setAttribute('lang', locale);
    document.querySelectorAll('[data-docs-message]').forEach(function (element) {
      element.textContent = message(element.getAttribute('data-docs-message'));
    });
    document.querySelectorAll('[data-docs-message-label]').forEach(function (element) {
      element.setAttribute('aria-label', message(element.getAttribute('data-docs-message-label')));
    });
    var button = document.getElementById('qorva-docs-language');
    button.hidden = languages.length < 2 || isBlogPage();
    button.setAttribute('aria-label', message('languageLabel'));
    document.querySelectorAll('#qorva-docs-language-menu [data-locale]').forEach(function (item) {
      var code = item.getAttribute('data-locale');
      item.hidden = languages.indexOf(code) < 0;
      item.setAttribute('aria-checked', code === locale ? 'true' : 'false');
    });
    document.getElementById('qorva-docs-language-menu').setAttribute('aria-label', message('languageMenuLabel'));
    document.getElementById('qorva-docs-theme').setAttribute('aria-label', message(currentTheme() === 'dark' ? 'themeToLight' : 'themeToDark'));
    var search = document.querySelector('.qorva-docs-search input');
    if (search) {
      search.placeholder = message('searchPlaceholder');
      search.setAttribute('aria-label', message('searchLabel'));
    }
    var toc = document.querySelector('.page-toc-title');
    if (toc) toc.textContent = message('toc');
  }

  function header() {
    var name = String(config.name || '').trim();
    var logo = String(config.logo || '').trim();
    var brand = document.querySelector('.qorva-docs-brand');
    brand.hidden = !name && !logo;
    var image = brand.querySelector('img');
    if (logo) { image.src = logo; image.hidden = false; }
    brand.querySelector('.qorva-docs-brand-name').textContent = name;
    var title = document.querySelector('[data-docs-page-title]');
    title.textContent = String(config.title || config.name || '').trim();
    title.hidden = !title.textContent;
  }

  function topNavigation() {
    var blog = isBlogPage();
    document.body.classList.toggle('qorva-docs-blog-page', blog);
    var nav = document.getElementById('qorva-docs-topnav');
    if (config.showSiteNav === false) {
      nav.hidden = true;
      document.body.classList.add('qorva-docs-no-site-nav');
      return;
    }
    nav.querySelectorAll('[data-docs-nav-section]').forEach(function (link) {
      var section = link.getAttribute('data-docs-nav-section');
      var active = section === (blog ? 'blog' : 'docs');
      link.classList.toggle('is-active', active);
      if (active) link.setAttribute('aria-current', 'page'); else link.removeAttribute('aria-current');
    });
  }

  function sidebarMark() {
    var current = decodeURIComponent(location.pathname).replace(/\/+$/, '') || '/';
    var best = null;
    var bestLength = -1;
    document.querySelectorAll('.sidebar-nav a[href]').forEach(function (link) {
      var path;
      try { path = decodeURIComponent(new URL(link.getAttribute('href'), location.href).pathname).replace(/\/+$/, '') || '/'; } catch (error) { return; }
      var matches = path === current || (path !== '/' && current.indexOf(path + '/') === 0);
      if (matches && path.length > bestLength) { best = link; bestLength = path.length; }
    });
    document.querySelectorAll('.sidebar-nav li').forEach(function (item) { item.classList.remove('active'); });
    if (best && best.closest('li')) best.closest('li').classList.add('active');
  }

  function sidebarTools() {
    var name = String(config.name || '').trim();
    var link = document.querySelector('.sidebar .app-name-link') || document.querySelector('.sidebar .app-name a');
    if (link && name) {
      if (!link.querySelector('img') && config.logo) {
        var image = document.createElement('img');
        image.src = config.logo;
        image.alt = '';
        link.insertBefore(image, link.firstChild);
      }
      if (link.querySelector('img') && !link.querySelector('.app-name-text')) {
        link.setAttribute('aria-label', name);
        Array.prototype.slice.call(link.childNodes).forEach(function (node) { if (node.nodeType === 3) link.removeChild(node); });
        var label = document.createElement('span');
        label.className = 'app-name-text';
        label.textContent = name;
        link.appendChild(label);
      }
    }
    var title = document.querySelector('.sidebar .app-name');
    if (!title || document.querySelector('.qorva-docs-sidebar-tools')) return;
    var tools = document.createElement('div');
    tools.className = 'qorva-docs-sidebar-tools';
    var box = document.createElement('label');
    box.className = 'qorva-docs-search';
    var input = document.createElement('input');
    input.type = 'search';
    box.appendChild(input);
    tools.appendChild(box);
    title.parentNode.insertBefore(tools, title.nextSibling);
    input.addEventListener('input', function () {
      var needle = input.value.trim().toLowerCase();
      document.querySelectorAll('.sidebar-nav li').forEach(function (item) {
        var link = item.querySelector('a');
        item.hidden = Boolean(needle) && !(link && link.textContent.toLowerCase().indexOf(needle) >= 0);
      });
    });
    document.addEventListener('keydown', function (event) {
      if ((event.ctrlKey || event.metaKey) && String(event.key).toLowerCase() === 'k') { event.preventDefault(); input.focus(); }
    });
  }

  function tableOfContents() {
    var old = document.querySelector('.page-toc');
    if (old) old.remove();
    var headings = Array.prototype.filter.call(document.querySelectorAll('.markdown-section h2, .markdown-section h3'), function (h) { return h.textContent.trim(); });
    document.body.classList.toggle('has-page-toc', headings.length > 0);
    if (!headings.length) return;
    var nav = document.createElement('nav');
    nav.className = 'page-toc';
    var title = document.createElement('p');
    title.className = 'page-toc-title';
    title.textContent = message('toc');
    var list = document.createElement('ul');
    list.className = 'page-toc-list';
    headings.forEach(function (heading, index) {
      if (!heading.id) {
        var id = heading.textContent.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, '-').replace(/^-+|-+$/g, '') || 'section-' + (index + 1);
        var candidate = id;
        for (var n = 2; document.getElementById(candidate); n++) candidate = id + '-' + n;
        heading.id = candidate;
      }
      var item = document.createElement('li');
      item.className = 'page-toc-depth-' + heading.tagName.toLowerCase();
      var link = document.createElement('a');
      link.href = '#' + encodeURIComponent(heading.id);
      link.textContent = heading.textContent;
      item.appendChild(link);
      list.appendChild(item);
    });
    nav.appendChild(title);
    nav.appendChild(list);
    document.body.appendChild(nav);
  }

  function images() {
    document.querySelectorAll('.markdown-section img').forEach(function (image) {
      if (!image.hasAttribute('data-qorva-image-state')) {
        image.setAttribute('data-qorva-image-state', image.complete ? 'ready' : 'loading');
        image.addEventListener('load', function () { image.setAttribute('data-qorva-image-state', 'ready'); });
        image.addEventListener('error', function () { image.setAttribute('data-qorva-image-state', 'ready'); });
      }
    });
  }

  // Article images open in the lightbox by click, Enter or Space.
  var lightbox = document.getElementById('qorva-image-lightbox');
  var lightboxImage = lightbox.querySelector('img');
  var lightboxClose = lightbox.querySelector('.qorva-image-lightbox-close');
  var lightboxOpener = null;
  function openLightbox(image) {
    lightboxOpener = image;
    lightboxImage.src = image.currentSrc || image.src;
    lightboxImage.alt = image.alt || '';
    lightbox.hidden = false;
    lightbox.classList.add('is-open');
    document.body.classList.add('qorva-image-lightbox-open');
    lightboxClose.focus();
  }
  function closeLightbox() {
    if (lightbox.hidden) return;
    lightbox.hidden = true;
    lightbox.classList.remove('is-open');
    document.body.classList.remove('qorva-image-lightbox-open');
    lightboxImage.removeAttribute('src');
    if (lightboxOpener) lightboxOpener.focus();
    lightboxOpener = null;
  }
  lightboxClose.addEventListener('click', closeLightbox);
  lightbox.addEventListener('click', function (event) { if (event.target === lightbox) closeLightbox(); });
  document.addEventListener('keydown', function (event) { if (event.key === 'Escape') closeLightbox(); });
  function zoomableImages() {
    document.querySelectorAll('.markdown-section img:not([data-qorva-zoom])').forEach(function (image) {
      image.setAttribute('data-qorva-zoom', 'true');
      image.classList.add('qorva-zoomable');
      image.tabIndex = 0;
      image.setAttribute('role', 'button');
      image.addEventListener('click', function () { openLightbox(image); });
      image.addEventListener('keydown', function (event) {
        if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); openLightbox(image); }
      });
    });
  }
  function labelZoom() {
    document.querySelectorAll('.markdown-section img[data-qorva-zoom]').forEach(function (image) {
      image.setAttribute('aria-label', image.alt ? message('zoomImageAlt') + image.alt : message('zoomImage'));
    });
    lightbox.setAttribute('aria-label', message('lightbox'));
  }

  // The heading being read is marked in the table of contents.
  var tocFrame = 0;
  function markTableOfContents() {
    tocFrame = 0;
    var links = document.querySelectorAll('.page-toc-list a');
    if (!links.length) return;
    var line = window.scrollY + Math.max(96, window.innerHeight * 0.18);
    var current = 0;
    links.forEach(function (link, index) {
      var heading = document.getElementById(decodeURIComponent(link.getAttribute('href').slice(1)));
      if (heading && heading.getBoundingClientRect().top + window.scrollY <= line) current = index;
    });
    links.forEach(function (link, index) {
      link.classList.toggle('active', index === current);
      if (index === current) link.setAttribute('aria-current', 'location'); else link.removeAttribute('aria-current');
    });
  }
  function scheduleTableOfContents() {
    if (!tocFrame) tocFrame = window.requestAnimationFrame(markTableOfContents);
  }
  window.addEventListener('scroll', scheduleTableOfContents, { passive: true });
  window.addEventListener('resize', scheduleTableOfContents);

  // A chapter without content yet leads on to the first chapter below it in
  // the sidebar that has some.
  var EMPTY_TEXTS = ['暂无内容该章节还没有生成内容。', 'NocontentyetThischapterhasnotbeengeneratedyet.'];
  var EMPTY_MARKDOWN = ['暂无内容该章节还没有生成内容', 'nocontentyetthischapterhasnotbeengeneratedyet'];
  var emptyChecks = {};
  var markdownEmpty = {};
  function chapterIsEmpty() {
    var article = document.querySelector('.markdown-section');
    if (!article) return false;
    if (article.querySelector('[data-qorva-empty-chapter]')) return true;
    return EMPTY_TEXTS.indexOf(article.textContent.replace(/\s+/g, '')) >= 0;
  }
  function markdownAddress(link) {
    var url;
    try { url = new URL(link.getAttribute('href'), location.href); } catch (error) { return null; }
    if (url.origin !== location.origin) return null;
    var path;
    try { path = decodeURIComponent(url.pathname); } catch (error) { return null; }
    path = path.replace(/\/+$/, '');
    var route = path || '/';
    if (base && base !== '/') {
      if (path === base) route = '/';
      else if (path.indexOf(base + '/') === 0) route = path.slice(base.length);
      else return null;
    }
    var file = route === '/' ? '/README.md' : /\.md$/i.test(route) ? route : route + '.md';
    return encodeURI((base && base !== '/' ? base : '') + file);
  }
  function markdownHasContent(address) {
    if (Object.prototype.hasOwnProperty.call(markdownEmpty, address)) return Promise.resolve(!markdownEmpty[address]);
    return fetch(address, { credentials: 'same-origin' })
      .then(function (response) { return response.ok ? response.text() : ''; })
      .catch(function () { return ''; })
      .then(function (text) {
        var rest = text.indexOf('data-qorva-empty-chapter') >= 0 ? '' : text
          .replace(/<!--[\s\S]*?-->/g, '')
          .replace(/^\s*---[\s\S]*?\n---\s*\n/, '')
          .replace(/<[^>]*>/g, '')
          .replace(/[\p{P}\p{S}\s]+/gu, '')
          .toLowerCase();
        markdownEmpty[address] = !rest || EMPTY_MARKDOWN.indexOf(rest) >= 0;
        return !markdownEmpty[address];
      });
  }
  function emptyChapterRedirect(drawnByLibrary) {
    var path = location.pathname;
    if (emptyChecks[path] || !chapterIsEmpty()) return;
    emptyChecks[path] = true;
    var item = document.querySelector('.sidebar-nav li.active');
    if (!item) return;
    var links = Array.prototype.filter.call(item.querySelectorAll('li a[href]'), function (link) {
      return !link.closest('.app-sub-sidebar');
    });
    (function tryLink(index) {
      if (index >= links.length || location.pathname !== path) return;
      var address = markdownAddress(links[index]);
      if (!address) return tryLink(index + 1);
      markdownHasContent(address).then(function (hasContent) {
        if (location.pathname !== path) return;
        if (!hasContent) return tryLink(index + 1);
        var href = links[index].href;
        if (drawnByLibrary) {
          history.replaceState(history.state, '', href);
          window.dispatchEvent(new PopStateEvent('popstate'));
        } else {
          location.replace(href);
        }
      });
    })(0);
  }

  function underBase(pathname) {
    return pathname === base || pathname.indexOf(base + '/') === 0 || pathname.indexOf(base + '?') === 0 || pathname.indexOf(base + '#') === 0;
  }

  // The library writes its links from the site's root: they get the base.
  function prefixLinks() {
    if (!base || base === '/') return;
    document.querySelectorAll('.sidebar .app-name a[href], .sidebar-nav a[href], .markdown-section a[href], nav a[href]').forEach(function (link) {
      var href = link.getAttribute('href');
      if (href.charAt(0) === '/' && href.charAt(1) !== '/' && !underBase(href)) link.setAttribute('href', base + href);
    });
  }

  // Images of a chapter resolve against the chapter's own folder.
  function imageAddresses() {
    var path = decodeURIComponent(location.pathname);
    var route = base && path.indexOf(base + '/') === 0 ? path.slice(base.length + 1) : path.replace(/^\//, '');
    var parts = route.split('/').filter(Boolean);
    document.querySelectorAll('.markdown-section img[data-origin]').forEach(function (image) {
      var origin = image.getAttribute('data-origin') || '';
      var target = null;
      if (!origin || origin.indexOf('//') === 0 || /^[a-z][a-z0-9+.\-]*:/i.test(origin)) return;
      if (origin.charAt(0) === '/') {
        if (base && base !== '/' && (origin === base || origin.indexOf(base + '/') === 0)) target = origin;
      } else if (route.indexOf('chapters/') === 0 && parts.length >= 2) {
        target = base + '/chapters/' + origin;
      } else {
        try { target = new URL(origin, location.href).pathname; } catch (error) { target = null; }
      }
      if (target && image.getAttribute('src') !== target) {
        image.setAttribute('src', target);
        image.removeAttribute('data-qorva-image-state');
      }
    });
  }

  function afterPage(drawnByLibrary) {
    if (drawnByLibrary) {
      prefixLinks();
      imageAddresses();
    }
    topNavigation();
    sidebarMark();
    sidebarTools();
    tableOfContents();
    images();
    zoomableImages();
    apply();
    labelZoom();
    setTimeout(markTableOfContents, 160);
    emptyChapterRedirect(drawnByLibrary);
  }

  function controls() {
    var button = document.getElementById('qorva-docs-language');
    var menu = document.getElementById('qorva-docs-language-menu');
    button.addEventListener('click', function () {
      menu.hidden = !menu.hidden;
      button.setAttribute('aria-expanded', menu.hidden ? 'false' : 'true');
      if (!menu.hidden) { var checked = menu.querySelector('[aria-checked="true"]'); if (checked) checked.focus(); }
    });
    menu.querySelectorAll('[data-locale]').forEach(function (item) {
      item.addEventListener('click', function () {
        locale = item.getAttribute('data-locale');
        store.set('qorva-docs-locale', locale);
        menu.hidden = true;
        apply();
      });
    });
    document.addEventListener('click', function (event) {
      if (!menu.hidden && !menu.contains(event.target) && !button.contains(event.target)) menu.hidden = true;
    });
    document.addEventListener('keydown', function (event) { if (event.key === 'Escape') menu.hidden = true; });
    document.getElementById('qorva-docs-theme').addEventListener('click', function () {
      var next = currentTheme() === 'dark' ? 'light' : 'dark';
      root.classList.toggle('dark', next === 'dark');
      root.style.colorScheme = next;
      store.set('qorva-docs-theme', next);
      store.set('qorva-docs-theme-default', defaultTheme);
      apply();
    });
    document.querySelector('.qorva-docs-header').addEventListener('click', function (event) {
      if (event.target.closest('a[href]') && event.button === 0 && !event.metaKey && !event.ctrlKey && !event.shiftKey && !event.altKey) event.stopPropagation();
    }, true);
  }

  header();
  controls();
  // With the library (the preview) every drawn page passes the allow-list
  // and then these steps; a page rendered ahead (the exported site) has no
  // library and is complete when the document is.
  config.plugins = (config.plugins || []).concat(function (hook, vm) {
    // ":include" would embed any file or address into the page, whatever
    // form its link's title takes: the embedding step is switched off, as
    // the export does, and such a link stays a link.
    var noEmbed = function () { return undefined; };
    var withoutEmbeds = function () {
      if (vm && vm.compiler) vm.compiler.compileEmbed = noEmbed;
    };
    hook.mounted(withoutEmbeds);
    hook.beforeEach(function (markdown) {
      withoutEmbeds();
      return markdown;
    });
    hook.afterEach(function (html, next) {
      next(purify(html, false));
    });
    // The article is not all the library writes: the sidebar, the navbar and
    // the cover come from Markdown too (chapter titles keep their markup in
    // _sidebar.md), and its own frame holds the product's name and logo.
    // Every piece of markup it puts into the page passes the same allow-list;
    // the frame (drawn once, into the app element) keeps its own toggle
    // button and ids besides.
    if (vm && typeof vm._renderTo === 'function') {
      var renderTo = vm._renderTo;
      vm._renderTo = function (element, html, replace) {
        return renderTo.call(this, element, purify(html, replace === true), replace);
      };
    }
    hook.doneEach(function () { afterPage(true); });
  });
  // The header's words and names are the site's language from the start,
  // not only once a page has been drawn (a site with no page yet draws none).
  apply();
  document.addEventListener('DOMContentLoaded', function () {
    if (typeof window.Docsify !== 'undefined') return;
    document.body.classList.add('ready');
    var toggle = document.querySelector('.sidebar-toggle');
    if (toggle) toggle.addEventListener('click', function () { document.body.classList.toggle('close'); });
    afterPage(false);
  });
})();
