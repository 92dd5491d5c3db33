// What the walks of the interface's sources share: TypeScript's own parser,
// the interface's component files, and the questions every walk asks of a
// place in them (which names a value is made of, the comments above it,
// whether it runs once an answer came, what a file imports).
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

export const APP = process.env.QORVA_UI_APP;
const require = createRequire(join(APP || '.', 'package.json'));
export const ts = require('typescript');


// The elements a writer types words into.
export const FIELD_TAGS = new Set(['TextInput', 'TextArea', 'textarea', 'input']);


export function sourcesOf(dir) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...sourcesOf(path));
    else if (entry.name.endsWith('.tsx')) found.push(path);
  }
  return found;
}

export function identifiersIn(node, into = new Set()) {
  if (ts.isIdentifier(node)) into.add(node.text);
  ts.forEachChild(node, (child) => {
    identifiersIn(child, into);
  });
  return into;
}

// The comments just above `node`'s statement, and above the JSX attribute or
// the function it sits in, up to the component.
export function commentsAbove(source, node) {
  const text = source.getFullText();
  const comments = [];
  for (let at = node; at && !ts.isSourceFile(at); at = at.parent) {
    if (ts.isStatement(at) || ts.isJsxAttribute(at) || ts.isPropertyAssignment(at) || ts.isVariableStatement(at)) {
      // Its leading trivia: the comments between the token before and it.
      comments.push(text.slice(at.getFullStart(), at.getStart(source)));
    }
    if (ts.isFunctionDeclaration(at)) break;
  }
  return comments.join('\n');
}

// Whether `call` runs once an answer came: after an await in a function it
// is in, in a callback given to then(), or in an effect.
export function fromAnAnswer(call) {
  for (let at = call.parent, inner = call; at; inner = at, at = at.parent) {
    if (ts.isFunctionLike(at)) {
      // The function the call is in: an effect's, a promise's callback, or
      // one whose awaits (looked at below) came first; none further out.
      const host = at.parent;
      if (host && ts.isCallExpression(host)) {
        const callee = host.expression;
        const name = ts.isIdentifier(callee) ? callee.text : ts.isPropertyAccessExpression(callee) ? callee.name.text : '';
        if (['useEffect', 'useLayoutEffect', 'then', 'catch', 'finally', 'setTimeout', 'useWhenBack'].includes(name)) return name;
      }
      return null;
    }
    // An await earlier in a block that holds the call.
    if (ts.isBlock(at) || ts.isSourceFile(at)) {
      for (const statement of at.statements) {
        if (statement === inner) break;
        let awaited = false;
        const look = (node) => {
          if (awaited || ts.isFunctionLike(node)) return;
          if (ts.isAwaitExpression(node)) awaited = true;
          else ts.forEachChild(node, look);
        };
        look(statement);
        if (awaited) return 'await';
      }
    }
    // An await in the same statement before it (`const x = await …; set(x)` in one expression).
    if (ts.isAwaitExpression(at)) return 'await';
  }
  return null;
}

export function awaitsIn(node) {
  let found = false;
  const look = (child) => {
    if (found || ts.isFunctionLike(child)) return;
    if (ts.isAwaitExpression(child)) found = true;
    else ts.forEachChild(child, look);
  };
  ts.forEachChild(node, look);
  return found;
}

// Each file is read and parsed once however many walks and passes ask for it;
// the walks only read the trees.
const parsed = new Map();
export const parse = (path) => {
  if (!parsed.has(path)) parsed.set(path, ts.createSourceFile(path, readFileSync(path, 'utf8'), ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX));
  return parsed.get(path);
};


// The file each imported component comes from.
export function importsOf(source, path) {
  const from = new Map();
  for (const statement of source.statements) {
    if (!ts.isImportDeclaration(statement) || !ts.isStringLiteral(statement.moduleSpecifier)) continue;
    const spec = statement.moduleSpecifier.text;
    if (!spec.startsWith('.')) continue;
    const bindings = statement.importClause?.namedBindings;
    if (!bindings || !ts.isNamedImports(bindings)) continue;
    for (const element of bindings.elements) from.set(element.name.text, join(path, '..', `${spec}.tsx`));
  }
  return from;
}


// Notes what one variable declaration of a component makes: a state and its
// setter (`const [x, setX] = useState(…)`), a local function, or a value and
// the names it is made from.
export function noteDeclaration(node, { setterOf, functions, madeFrom }) {
  if (!ts.isVariableDeclaration(node) || !node.initializer) return;
  const init = node.initializer;
  if (ts.isArrayBindingPattern(node.name) && ts.isCallExpression(init) && ts.isIdentifier(init.expression)
    && init.expression.text === 'useState' && node.name.elements.length === 2) {
    const [state, setter] = node.name.elements;
    if (ts.isBindingElement(state) && ts.isBindingElement(setter) && ts.isIdentifier(state.name) && ts.isIdentifier(setter.name)) {
      setterOf.set(state.name.text, setter.name.text);
    }
  } else if (ts.isIdentifier(node.name)) {
    if (ts.isArrowFunction(init) || ts.isFunctionExpression(init)) functions.set(node.name.text, init);
    else madeFrom.set(node.name.text, identifiersIn(init));
  }
}
