// Builds repositories for the reading tests through the real core, as a user would have
// made them: create, write drafts, release, new versions, retire. Only the tampering and the
// bulk repository are made with git directly.
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { mkdir, readFile, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { deflateSync } from 'node:zlib'
import type { Relay } from './relay'

const TODAY = new Date().toISOString().slice(0, 10)

async function ok<T>(relay: Relay, cmd: string, args: object): Promise<T> {
  const answer = await relay.call(cmd, args)
  if (answer.error !== undefined) throw new Error(`${cmd}: ${String(answer.error)}`)
  return answer.ok as T
}

interface DocumentRef {
  doc_id: string
  path: string
}

function crc32(bytes: Buffer): number {
  let crc = ~0
  for (const byte of bytes) {
    crc ^= byte
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1))
  }
  return ~crc >>> 0
}

function chunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4)
  length.writeUInt32BE(data.length)
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(body))
  return Buffer.concat([length, body, crc])
}

/** A small PNG: a blue band over a light background, 240 × 80 pixels. */
export function picture(): Buffer {
  const width = 240
  const height = 80
  const rows: Buffer[] = []
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3)
    for (let x = 0; x < width; x++) {
      const band = y > 25 && y < 55 && x > 20 && x < width - 20
      row.set(band ? [15, 76, 145] : [228, 234, 242], 1 + x * 3)
    }
    rows.push(row)
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header.set([8, 2, 0, 0, 0], 8)
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

export interface Handbook {
  repo: string
  calibration: string
  policy: string
  retired: string
  draftId: string
}

async function releaseDraft(relay: Relay, repo: string, ref: DocumentRef, body: string, changeNote?: string): Promise<void> {
  await ok(relay, 'save_document', { repoPath: repo, docPath: ref.path, body, addresses: [] })
  await ok(relay, 'release_document', {
    repoPath: repo,
    docPath: ref.path,
    releasedOn: TODAY,
    signedAt: Math.floor(Date.now() / 1000),
    changeNote: changeNote ?? null,
  })
}

async function newDocument(relay: Relay, repo: string, docType: string, title: string): Promise<DocumentRef> {
  return ok<DocumentRef>(relay, 'new_document', { path: repo, docType, title, created: TODAY, locale: 'en' })
}

/** Released documents (one in two versions, with a picture and a diagram), a tampered
 *  release, a retired document and a draft. */
export async function buildHandbook(relay: Relay, root: string): Promise<Handbook> {
  const repo = path.join(root, 'Acme QMS')
  await ok(relay, 'create_repository', { path: repo, companyName: 'Acme Tools Ltd', yourName: 'Ana Lima' })

  const image = picture()
  const asset = `assets/${createHash('sha256').update(image).digest('hex')}.png`

  const calibration = await newDocument(relay, repo, 'PRO', 'Calibration of measuring equipment')
  await mkdir(path.join(repo, 'assets'), { recursive: true })
  await writeFile(path.join(repo, asset), image)
  // Committed on the draft branch, as adding an image in the editor leaves it.
  git(repo, 'add', asset)
  git(repo, 'commit', '-q', '-m', 'Add the calibration label picture')
  const body = (version: string) =>
    [
      '## Purpose',
      '',
      `Every gauge is calibrated against a traceable standard before use (${version}).`,
      '',
      `![Calibration label](${asset})`,
      '',
      '## Flow',
      '',
      '```mermaid',
      'graph LR',
      '  A[Gauge due] --> B[Calibrate]',
      '  B --> C{In tolerance?}',
      '  C -->|yes| D[Label and release]',
      '  C -->|no| E[Quarantine]',
      '```',
      '',
      '| Step | Owner |',
      '|---|---|',
      '| Calibrate | Metrology lab |',
      '',
      'See [the quality policy](POL-001).',
      '',
    ].join('\n')
  await releaseDraft(relay, repo, calibration, body('first issue'))
  const second = await ok<DocumentRef>(relay, 'start_new_version', {
    repoPath: repo,
    docPath: calibration.path,
    bump: 'major',
    created: TODAY,
  })
  await releaseDraft(relay, repo, second, body('second issue'), 'Quarantine step added')

  const policy = await newDocument(relay, repo, 'POL', 'Quality policy')
  await releaseDraft(relay, repo, policy, 'We deliver tools that measure true.\n')

  const retired = await newDocument(relay, repo, 'SPEC', 'Legacy torque table')
  await releaseDraft(relay, repo, retired, 'Torque values of the old line.\n')
  const retirement = await ok<DocumentRef>(relay, 'retire_document', {
    repoPath: repo,
    docPath: retired.path,
    reason: 'The old line was shut down.',
    created: TODAY,
  })
  await ok(relay, 'release_document', {
    repoPath: repo,
    docPath: retirement.path,
    releasedOn: TODAY,
    signedAt: Math.floor(Date.now() / 1000),
    changeNote: null,
  })

  const draft = await newDocument(relay, repo, 'REC', 'Calibration log 2026')
  await ok(relay, 'save_document', { repoPath: repo, docPath: draft.path, body: 'Entries follow.\n', addresses: [] })
  await ok(relay, 'switch_branch', { path: repo, branch: 'main' })

  // Someone edits the released policy behind the program's back (left in the working folder:
  // an unsigned commit on main would break the signed chain, and then no release verifies).
  const policyFile = path.join(repo, path.basename(policy.path))
  const text = await readFile(policyFile, 'utf8')
  await writeFile(policyFile, text.replace('measure true', 'measure roughly'))

  await ok(relay, 'open_repository', { path: repo })
  return { repo, calibration: calibration.doc_id, policy: policy.doc_id, retired: retired.doc_id, draftId: draft.doc_id }
}

export function git(repo: string, ...args: string[]): string {
  return execFileSync('git', ['-C', repo, '-c', 'user.name=Test', '-c', 'user.email=test@example.org', '-c', 'commit.gpgsign=false', ...args], {
    encoding: 'utf8',
  })
}

/** A repository of `count` released documents written straight into main (no release tags). */
export async function buildLargeRepository(relay: Relay, root: string, count: number): Promise<string> {
  const repo = path.join(root, 'Large QMS')
  await ok(relay, 'create_repository', { path: repo, companyName: 'Large Ltd', yourName: 'Ana Lima' })
  const types = ['POL', 'PRO', 'SPEC', 'REC']
  for (let i = 1; i <= count; i++) {
    const type = types[i % types.length]
    const id = `${type}-${String(i).padStart(4, '0')}`
    const head = ['---', `doc_id: ${id}`, `title: Document number ${i}`, 'version: "1.0"', 'status: released', 'author: Ana Lima', `created: ${TODAY}`, '---', '']
    const lines = Array.from({ length: 30 }, (_, k) => `Paragraph ${k} of document ${i}: the procedure applies to every site.`)
    await writeFile(path.join(repo, `${id}.md`), [...head, `# ${id}`, '', ...lines, ''].join('\n'))
  }
  git(repo, 'add', '-A')
  git(repo, 'commit', '-q', '-m', 'Bulk documents')
  await ok(relay, 'open_repository', { path: repo })
  return repo
}
