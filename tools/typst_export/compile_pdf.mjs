// Compiles one Typst project to PDF/A-2b for the program's PDF export.
//
// Standard input: one JSON object {"source": TEXT, "files": [{"path": TEXT, "base64": TEXT}, ...],
// "identifier": TEXT}. The source is the project's main.typ; each file is placed at its path
// from the project root. The project lives in an empty private folder that this process makes
// and removes, so the compiler reads nothing but what was handed in.
//
// Success: exit 0, the PDF bytes on standard output. Failure: exit 1, one JSON object
// {"errors": [TEXT, ...]} on standard output (the compiler's error messages in its order).

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, posix } from 'node:path';
import { NodeCompiler } from '@myriaddreamin/typst-ts-node-compiler';

function fail(messages) {
  process.stdout.write(JSON.stringify({ errors: messages }));
  process.exitCode = 1;
}

function readStdin() {
  const chunks = [];
  return new Promise((resolve, reject) => {
    process.stdin.on('data', (chunk) => chunks.push(chunk));
    process.stdin.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    process.stdin.on('error', reject);
  });
}

function messagesOf(diagnostics) {
  const list = Array.isArray(diagnostics) ? diagnostics : [];
  const errors = list.filter((d) => !d || d.severity === undefined || String(d.severity).toLowerCase().includes('error'));
  return (errors.length ? errors : list).map((d) => (d && d.message !== undefined ? String(d.message) : String(d)));
}

// A path from the project root that stays inside it; none for anything else.
function projectPath(text) {
  if (typeof text !== 'string' || text === '' || text.includes('\0') || text.includes('\\')) return null;
  const normal = posix.normalize('/' + text);
  if (normal === '/' || normal.split('/').includes('..')) return null;
  return normal;
}

async function main() {
  let request;
  try {
    request = JSON.parse(await readStdin());
  } catch (error) {
    fail([`request is not JSON: ${error.message}`]);
    return;
  }
  if (typeof request?.source !== 'string' || !Array.isArray(request.files ?? [])) {
    fail(['request needs a source text and a file list']);
    return;
  }
  const workspace = mkdtempSync(join(tmpdir(), 'tarvo-export-'));
  try {
    const compiler = NodeCompiler.create({ workspace });
    for (const file of request.files ?? []) {
      const path = projectPath(file?.path);
      if (path === null || typeof file.base64 !== 'string') continue;
      compiler.mapShadow(workspace + path, Buffer.from(file.base64, 'base64'));
    }
    compiler.mapShadow(join(workspace, 'main.typ'), Buffer.from(request.source, 'utf8'));
    const compiled = compiler.compile({ mainFilePath: join(workspace, 'main.typ') });
    const diagnostics = compiled.takeDiagnostics();
    const document = compiled.result;
    if (!document) {
      const messages = diagnostics ? messagesOf(compiler.fetchDiagnostics(diagnostics)) : ['compilation failed'];
      fail(messages.length ? messages : ['compilation failed']);
      return;
    }
    let pdf;
    try {
      pdf = compiler.pdf(document, { pdfStandard: 'a-2b' });
    } catch (error) {
      fail([String(error?.message ?? error)]);
      return;
    }
    process.stdout.write(pdf);
  } catch (error) {
    fail([String(error?.message ?? error)]);
  } finally {
    rmSync(workspace, { recursive: true, force: true });
  }
}

await main();
