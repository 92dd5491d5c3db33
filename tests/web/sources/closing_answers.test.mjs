// No answer closes what the writer typed. The walk finds, in every component
// of the interface, each panel, dialog or card that holds a text field (its
// own, or one of a component it shows) and is shown only while a state of
// its page holds a value (`{editing && <Dialog …/>}`, `{node ? <Panel …/> :
// …}`, through values made from that state). A place that sets such a state
// once an answer came (after an await, in a promise's callback or an effect,
// or in a function given to a component that calls it once an answer came,
// such as `onDraft={(outline) => …}` called with the answer of a draft) closes
// the panel with whatever is typed in it. Each such place must go through the
// one leave question (inside the function given to `leaveThen` or
// `closeThen`, which ask first while something typed is unsaved), or say
// above it, in a comment that begins "Closes what is typed:", why nothing
// typed is lost there (the dialog's own text was just saved, the writer was
// asked already). An answer that keeps the panel open (an update given the
// current value) is no closing.
//
// The sign read is a state that gates a holder of text fields, set once an
// answer came. The same sign is the ordinary end of a dialog whose text the
// answer just saved; such places say so, and nothing else lets them pass.
import assert from 'node:assert/strict';
import { relative } from 'node:path';
import { test } from 'node:test';
import { APP, FIELD_TAGS, noteDeclaration, commentsAbove, fromAnAnswer, awaitsIn, identifiersIn, importsOf, parse, sourcesOf, ts } from './walk.mjs';

const SAYS_WHY = /Closes what is typed:\s*\S/;
// The one leave question: a function given to one of these runs only once
// nothing typed is unsaved or the writer agreed to lose it.
const ASKS_FIRST = new Set(['leaveThen', 'closeThen']);

const tagOf = (source, node) => node.tagName.getText(source);
const isElement = (node) => ts.isJsxSelfClosingElement(node) || ts.isJsxOpeningElement(node);

// Whether a field element takes typed words: not read-only, and of a type a writer types into.
function takesWords(source, node) {
  const attributes = node.attributes.properties.filter(ts.isJsxAttribute);
  const named = (name) => attributes.find((attribute) => attribute.name.getText(source) === name);
  const readOnly = named('readOnly');
  if (readOnly && (!readOnly.initializer || readOnly.initializer.getText(source) === '{true}')) return false;
  const type = named('type');
  const typeText = type?.initializer && ts.isStringLiteral(type.initializer) ? type.initializer.text : 'text';
  return ['text', 'email', 'url', 'tel', 'password', 'number', 'search'].includes(typeText);
}

// Every element tag used in a subtree (a field that takes no typed words left out).
function tagsIn(source, node, into = new Set()) {
  if (isElement(node) && (!FIELD_TAGS.has(tagOf(source, node)) || takesWords(source, node))) into.add(tagOf(source, node));
  ts.forEachChild(node, (child) => {
    tagsIn(source, child, into);
  });
  return into;
}

// The components a file defines (a function, or a const given a function), with their bodies.
function componentsOf(source) {
  const out = new Map();
  for (const statement of source.statements) {
    if (ts.isFunctionDeclaration(statement) && statement.name) out.set(statement.name.text, statement);
    if (ts.isVariableStatement(statement)) {
      for (const declaration of statement.declarationList.declarations) {
        const init = declaration.initializer;
        if (ts.isIdentifier(declaration.name) && init && (ts.isArrowFunction(init) || ts.isFunctionExpression(init))) {
          out.set(declaration.name.text, init);
        }
      }
    }
  }
  return out;
}

// The components that hold a text field: their own, or one of a component
// they show, to any depth; each named "<file>#<component>". A file's other
// components (a button beside the text field's own component) hold nothing.
function holdersOf(files) {
  const info = [];
  for (const path of files) {
    const source = parse(path);
    const imports = importsOf(source, path);
    const components = componentsOf(source);
    for (const [name, body] of components) {
      const resolve = (tag) => (imports.has(tag) ? `${imports.get(tag)}#${tag}` : components.has(tag) ? `${path}#${tag}` : null);
      info.push({ key: `${path}#${name}`, tags: tagsIn(source, body), resolve });
    }
  }
  const holders = new Set(info.filter(({ tags }) => [...tags].some((tag) => FIELD_TAGS.has(tag))).map(({ key }) => key));
  for (let grew = true; grew;) {
    grew = false;
    for (const { key, tags, resolve } of info) {
      if (holders.has(key) || ![...tags].some((tag) => holders.has(resolve(tag)))) continue;
      holders.add(key);
      grew = true;
    }
  }
  return holders;
}

// Whether a JSX subtree shows a text field: a field tag, or a component that holds one.
function showsFields(source, node, resolve, holders) {
  return [...tagsIn(source, node)].some((tag) => FIELD_TAGS.has(tag) || holders.has(resolve(tag)));
}

// The prop names each component file calls once an answer came
// (`props.onDraft(await …)`, `await save(); props.onClose()`), by file.
function answerCallbacksOf(files) {
  const out = new Map();
  for (const path of files) {
    const source = parse(path);
    const names = new Set();
    const visit = (node) => {
      if (ts.isCallExpression(node)) {
        const callee = node.expression;
        const name = ts.isPropertyAccessExpression(callee) && ts.isIdentifier(callee.expression) && callee.expression.text === 'props'
          ? callee.name.text : null;
        if (name && /^on[A-Z]/.test(name) && (fromAnAnswer(node) || awaitsIn(node))) names.add(name);
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
    out.set(path, names);
  }
  return out;
}

// Whether `node` runs inside a function given to the leave question.
function asksFirst(node) {
  for (let at = node.parent; at; at = at.parent) {
    if (ts.isCallExpression(at) && ts.isIdentifier(at.expression) && ASKS_FIRST.has(at.expression.text)) return true;
  }
  return false;
}

// A setter call closes where it gives the state nothing to show (null,
// undefined, false, an empty text); a value (an update given the current
// one, another record) keeps something open, which the walk of typed fields
// looks at.
const keepsOpen = (call) => {
  const argument = call.arguments[0];
  if (!argument) return false;
  if (argument.kind === ts.SyntaxKind.NullKeyword || argument.kind === ts.SyntaxKind.FalseKeyword) return false;
  if (ts.isIdentifier(argument) && argument.text === 'undefined') return false;
  if (ts.isStringLiteral(argument) && argument.text === '') return false;
  return true;
};

function walk(path, holders, callbacks) {
  const source = parse(path);
  const imports = importsOf(source, path);
  const locals = componentsOf(source);
  const resolve = (tag) => (imports.has(tag) ? `${imports.get(tag)}#${tag}` : locals.has(tag) ? `${path}#${tag}` : null);
  const setterOf = new Map();
  const madeFrom = new Map();
  const functions = new Map();
  const gating = new Set(); // the names whose value decides whether a holder is shown
  const visit = (node) => {
    noteDeclaration(node, { setterOf, functions, madeFrom });
    if (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.AmpersandAmpersandToken
      && showsFields(source, node.right, resolve, holders)) {
      identifiersIn(node.left, gating);
    }
    if (ts.isConditionalExpression(node)
      && (showsFields(source, node.whenTrue, resolve, holders) || showsFields(source, node.whenFalse, resolve, holders))) {
      identifiersIn(node.condition, gating);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  // Only the states the condition is made of directly or through a value
  // picked out by them (`selectedNode = all.find((node) => node.id === selected)`):
  // a value made from the page's data (`view`) gates nothing by itself, since
  // a new reading of the data keeps the panel of a node it still has.
  const states = new Set();
  const seen = new Set();
  const follow = (name, depth) => {
    if (seen.has(name) || depth > 3) return;
    seen.add(name);
    if (setterOf.has(name)) states.add(name);
    for (const from of madeFrom.get(name) ?? []) follow(from, depth + 1);
  };
  gating.forEach((name) => follow(name, 0));
  // A value made from the page's own records is the data, not a choice of what is open.
  for (const state of [...states]) {
    if (['view', 'data', 'records', 'items', 'list'].includes(state)) states.delete(state);
  }
  const closers = new Set([...states].map((state) => setterOf.get(state)));
  if (closers.size === 0) return { holders: 0, places: [], wrong: [] };

  // The functions of the component given to a component that calls them once an answer came.
  const answered = new Set(); // function nodes
  const markGiven = (node) => {
    if (isElement(node)) {
      const given = callbacks.get(imports.get(tagOf(source, node)));
      for (const attribute of node.attributes.properties) {
        if (!given || !ts.isJsxAttribute(attribute) || !given.has(attribute.name.getText(source))) continue;
        const value = attribute.initializer && ts.isJsxExpression(attribute.initializer) ? attribute.initializer.expression : null;
        if (!value) continue;
        if (ts.isArrowFunction(value) || ts.isFunctionExpression(value)) answered.add(value);
        else if (ts.isIdentifier(value) && functions.has(value.text)) answered.add(functions.get(value.text));
      }
    }
    ts.forEachChild(node, markGiven);
  };
  markGiven(source);
  // A component function that closes (directly or through another), for the calls made of it.
  const closing = new Set();
  for (let grew = true; grew;) {
    grew = false;
    for (const [name, fn] of functions) {
      if (closing.has(name)) continue;
      let closes = false;
      const look = (node) => {
        if (closes) return;
        if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && !asksFirst(node)
          && ((closers.has(node.expression.text) && !keepsOpen(node)) || closing.has(node.expression.text))) closes = true;
        ts.forEachChild(node, look);
      };
      look(fn.body);
      if (closes) {
        closing.add(name);
        grew = true;
      }
    }
  }
  const inAnswered = (node) => {
    for (let at = node.parent; at; at = at.parent) {
      if (answered.has(at)) return true;
      // A function of the component that an answered function calls is reached below.
    }
    return false;
  };
  const answeredNames = new Set([...functions].filter(([, fn]) => answered.has(fn)).map(([name]) => name));

  const places = [];
  const wrong = [];
  const check = (node) => {
    if (ts.isCallExpression(node) && ts.isIdentifier(node.expression)) {
      const name = node.expression.text;
      const closes = (closers.has(name) && !keepsOpen(node)) || closing.has(name);
      const how = closes ? (fromAnAnswer(node) ?? (awaitsIn(node) ? 'await' : null) ?? (inAnswered(node) ? 'answer callback' : null)) : null;
      // A closing function given to an answered prop by name is the place itself.
      if (how && !answeredNames.has(name)) {
        const { line } = source.getLineAndCharacterOfPosition(node.getStart(source));
        const where = `${relative(APP, path)}:${line + 1} ${node.getText(source).split('\n')[0].slice(0, 80)} (${how})`;
        places.push(where);
        if (!asksFirst(node) && !SAYS_WHY.test(commentsAbove(source, node))) wrong.push(where);
      }
    }
    ts.forEachChild(node, check);
  };
  check(source);
  return { holders: states.size, places, wrong };
}

export function closingPlaces(app = APP) {
  const files = sourcesOf(`${app}/src`);
  const holders = holdersOf(files);
  const callbacks = answerCallbacksOf(files);
  const all = files.map((path) => walk(path, holders, callbacks));
  return { all, places: all.flatMap((found) => found.places), wrong: all.flatMap((found) => found.wrong) };
}

test('no answer closes a panel, a dialog or a page holding typed text without the leave question, or says why', () => {
  assert.ok(APP, 'QORVA_UI_APP names the interface\'s folder');
  const { all, places, wrong } = closingPlaces();
  // The walk sees the panels and dialogs there are.
  assert.ok(all.filter((found) => found.holders > 0).length >= 5, 'the walk found the panels that hold text fields');
  assert.ok(places.length >= 3, `the walk found only ${places.length} places where an answer closes one`);
  assert.deepEqual(wrong, [], `places where an answer closes what the writer typed:\n${wrong.join('\n')}`);
});
