// What the writer typed is never replaced by what the interface receives.
// The walk reads every component of the interface with TypeScript's own
// parser and finds each text field (a text field, a text area) whose value
// is a component's state, directly or through a value made from it; then
// every place the component sets that state from an answer: after an await,
// in a promise's callback, in an effect (a reload, a job's event, a new
// record given), or through a function of the component that does so. Each
// such place must keep what the writer changed since: the new value made
// from the value on screen (an update given the current value, or one of the
// merges that keep the writer's change), or, where the place replaces the
// text on purpose (the writer chose the saved version, another record was
// opened after the writer was asked), a comment above it that begins
// "Replaces what is typed:" and says why. A place added that does neither
// fails here, whoever adds it.
import assert from 'node:assert/strict';
import { join, relative } from 'node:path';
import { test } from 'node:test';
import { APP, FIELD_TAGS, noteDeclaration, awaitsIn, commentsAbove, fromAnAnswer, identifiersIn, importsOf, parse, sourcesOf, ts } from './walk.mjs';

// The merges that keep the writer's change (web/app/src/api/saveBase.ts,
// ui/unsaved.ts, the website's siteMerge.ts); a value made with one of them
// is the writer's where they changed it.
const KEEPS_WRITERS = new Set(['clearSent', 'mergeStored', 'mergeSite', 'keepMine']);
const REPLACES = /Replaces what is typed:\s*\S/;

// The names a file's text fields take their values from: for a component
// given its values by another (the product's fields, a block's), the names of
// the props its fields show.
function fieldNamesOf(source) {
  const names = new Set();
  const visit = (node) => {
    if ((ts.isJsxSelfClosingElement(node) || ts.isJsxOpeningElement(node)) && FIELD_TAGS.has(node.tagName.getText(source))) {
      const value = node.attributes.properties.find((attribute) => ts.isJsxAttribute(attribute) && attribute.name.getText(source) === 'value');
      if (value?.initializer) identifiersIn(value.initializer, names);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return names;
}

// The places in one component file that set a typed field's state from an
// answer without keeping the writer's change.
function walk(path, fieldNames) {
  const source = parse(path);
  const imported = importsOf(source, path);
  const setterOf = new Map(); // state -> setter
  const madeFrom = new Map(); // const -> the names its value is made from
  const fieldStates = new Set();
  const functions = new Map(); // local function name -> its node
  const visit = (node) => {
    noteDeclaration(node, { setterOf, functions, madeFrom });
    if (ts.isJsxSelfClosingElement(node) || ts.isJsxOpeningElement(node)) {
      const tag = node.tagName.getText(source);
      if (FIELD_TAGS.has(tag)) {
        const attributes = node.attributes.properties.filter(ts.isJsxAttribute);
        const type = attributes.find((attribute) => attribute.name.getText(source) === 'type');
        const typeText = type?.initializer && ts.isStringLiteral(type.initializer) ? type.initializer.text : 'text';
        const value = attributes.find((attribute) => attribute.name.getText(source) === 'value');
        // A read-only field holds nothing the writer typed.
        const readOnly = attributes.some((attribute) => attribute.name.getText(source) === 'readOnly'
          && (!attribute.initializer || attribute.initializer.getText(source) === '{true}'));
        if (value?.initializer && !readOnly && ['text', 'email', 'url', 'tel', 'password', 'number'].includes(typeText)) {
          for (const name of identifiersIn(value.initializer)) fieldStates.add(name);
        }
      } else {
        // A value given to a component whose fields show it.
        const shows = fieldNames.get(imported.get(tag));
        for (const attribute of node.attributes.properties) {
          if (shows && ts.isJsxAttribute(attribute) && attribute.initializer && shows.has(attribute.name.getText(source))) {
            identifiersIn(attribute.initializer, fieldStates);
          }
        }
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  // The states behind the fields, through the values made from them.
  const states = new Set();
  const seen = new Set();
  const follow = (name) => {
    if (seen.has(name)) return;
    seen.add(name);
    if (setterOf.has(name)) states.add(name);
    for (const from of madeFrom.get(name) ?? []) follow(from);
  };
  fieldStates.forEach(follow);
  const setters = new Set([...states].map((state) => setterOf.get(state)));
  if (setters.size === 0) return { fields: 0, places: [], wrong: [] };

  // The component's functions that set such a state (directly or through another).
  const writers = new Set();
  for (let grew = true; grew;) {
    grew = false;
    for (const [name, fn] of functions) {
      if (writers.has(name)) continue;
      let writes = false;
      const look = (node) => {
        if (writes) return;
        if (ts.isCallExpression(node) && ts.isIdentifier(node.expression)
          && (setters.has(node.expression.text) || writers.has(node.expression.text))) writes = true;
        ts.forEachChild(node, look);
      };
      look(fn.body);
      if (writes) {
        writers.add(name);
        grew = true;
      }
    }
  }

  // The values a merge that keeps the writer's change makes (`const merged = mergeStored(…)`).
  const merges = new Set();
  const findMerges = (node) => {
    if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.initializer && ts.isCallExpression(node.initializer)
      && ts.isIdentifier(node.initializer.expression) && KEEPS_WRITERS.has(node.initializer.expression.text)) merges.add(node.name.text);
    ts.forEachChild(node, findMerges);
  };
  findMerges(source);
  const keepsWriters = (node) => [...identifiersIn(node)].some((name) => KEEPS_WRITERS.has(name) || merges.has(name));
  // Whether a call that sets the field keeps the writer's change: an update
  // given the current value, a value made by a merge, a function of the
  // component whose every such call keeps it, or a comment that says why it
  // replaces the text.
  const keeping = new Set(writers);
  const keeps = (call) => {
    const name = call.expression.text;
    const argument = call.arguments[0];
    if (REPLACES.test(commentsAbove(source, call))) return true;
    if (writers.has(name)) return keeping.has(name);
    return !!argument && (ts.isArrowFunction(argument) || ts.isFunctionExpression(argument) || keepsWriters(argument));
  };
  const callsIn = (node, into = []) => {
    if (ts.isCallExpression(node) && ts.isIdentifier(node.expression)
      && (setters.has(node.expression.text) || writers.has(node.expression.text))) into.push(node);
    ts.forEachChild(node, (child) => {
      callsIn(child, into);
    });
    return into;
  };
  for (let shrank = true; shrank;) {
    shrank = false;
    for (const name of keeping) {
      if (callsIn(functions.get(name).body).every(keeps)) continue;
      keeping.delete(name);
      shrank = true;
    }
  }

  const places = [];
  const wrong = [];
  const check = (node) => {
    if (ts.isCallExpression(node) && ts.isIdentifier(node.expression)
      && (setters.has(node.expression.text) || writers.has(node.expression.text))) {
      const how = fromAnAnswer(node) ?? (awaitsIn(node) ? 'await' : null);
      if (how) {
        const { line } = source.getLineAndCharacterOfPosition(node.getStart(source));
        const where = `${relative(APP, path)}:${line + 1} ${node.getText(source).split('\n')[0].slice(0, 80)} (${how})`;
        places.push(where);
        if (!keeps(node)) wrong.push(where);
      }
    }
    ts.forEachChild(node, check);
  };
  check(source);
  return { fields: fieldStates.size, places, wrong };
}

test('every place that sets a typed field from an answer keeps what the writer changed, or says why it replaces it', () => {
  assert.ok(APP, 'QORVA_UI_APP names the interface\'s folder');
  const files = sourcesOf(join(APP, 'src'));
  // The field components themselves (TextInput, TextArea) are the fields;
  // the other components of their file (a select, a box to tick) hold no typing.
  const fieldNames = new Map(files.filter((path) => !path.endsWith(join('ui', 'components.tsx')))
    .map((path) => [path, fieldNamesOf(parse(path))]));
  const all = files.map((path) => walk(path, fieldNames));
  const places = all.flatMap((found) => found.places);
  const wrong = all.flatMap((found) => found.wrong);
  // The walk itself sees the fields and places there are: the chat boxes,
  // the node panel, the chapter editor, the website, the dialogs.
  assert.ok(all.filter((found) => found.fields > 0).length >= 10, 'the walk found the interface\'s text fields');
  assert.ok(places.length >= 10, `the walk found only ${places.length} places that set a typed field from an answer`);
  assert.deepEqual(wrong, [], `places that set a typed field from an answer and replace what the writer typed:\n${wrong.join('\n')}`);
});
