// Shared steps of the dialog and export tests: a repository made through the real core, a
// released document, a second device with its own relay, and refusing one command.
import { execFileSync } from 'node:child_process'
import { mkdir, mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import type { Page } from '@playwright/test'
import type { Workplace } from './fixtures'
import { startRelay, type Relay } from './relay'

const here = path.dirname(new URL(import.meta.url).pathname)
export const today = new Date().toISOString().slice(0, 10)
const now = () => Math.floor(Date.now() / 1000)

export function git(repo: string, ...args: string[]): string {
  return execFileSync('git', ['-C', repo, ...args], { encoding: 'utf8' }).trim()
}

export async function ok<T = unknown>(relay: Relay, cmd: string, args: object = {}): Promise<T> {
  const answer = await relay.call(cmd, args)
  if (answer.error !== undefined) throw new Error(`${cmd}: ${String(answer.error)}`)
  return answer.ok as T
}

/** A new repository of Ana Lima (admin), opened once so the page finds it. */
export async function createRepo(relay: Relay, folder: string): Promise<string> {
  const repo = path.join(folder, 'Acme QMS')
  await ok(relay, 'create_repository', { path: repo, companyName: 'Acme Ltd', yourName: 'Ana Lima' })
  await ok(relay, 'open_repository', { path: repo })
  return repo
}

export interface DocumentRef {
  doc_id: string
  path: string
}

/** A released document with the given body, back on main. */
export async function releaseDocument(relay: Relay, repo: string, docType: string, title: string, body: string): Promise<DocumentRef> {
  const ref = await ok<DocumentRef>(relay, 'new_document', { path: repo, docType, title, created: today, locale: 'en' })
  await ok(relay, 'save_document', { repoPath: repo, docPath: ref.path, body, addresses: [] })
  await ok(relay, 'approve_document', { repoPath: repo, docPath: ref.path, signedAt: now() })
  return ok<DocumentRef>(relay, 'release_document', { repoPath: repo, docPath: ref.path, releasedOn: today, signedAt: now(), changeNote: null })
}

/** Another relay with its own tarvo-invoke: a second device, or one started with options. */
export async function otherRelay(workplace: Workplace, invokeArgs: string[] = []): Promise<Relay & { root: string }> {
  const root = await mkdtemp(path.join(tmpdir(), 'tarvo-e2e-device-'))
  await mkdir(path.join(root, 'config'))
  const relay = await startRelay({
    dist: process.env.TARVO_UI_DIST ?? path.resolve(here, '../dist'),
    invoke: process.env.TARVO_INVOKE ?? path.resolve(here, '../../build/app/tools/tarvo-invoke'),
    configDir: path.join(root, 'config'),
    documentsDir: workplace.documents,
    invokeArgs,
  })
  const closeRelay = relay.close
  return Object.assign(relay, {
    root,
    close: async () => {
      await closeRelay()
      await rm(root, { recursive: true, force: true })
    },
  })
}

/** The next request of command `name` is refused with `code`, as the core refuses. */
export async function refuseOnce(page: Page, name: string, code: string): Promise<void> {
  let done = false
  await page.route('**/__bridge', async (route) => {
    if (done || !(route.request().postData() ?? '').startsWith(`${name}\n`)) return route.fallback()
    done = true
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ error: code }) })
  })
}

/** Light and dark screenshots of the page as it is. */
export async function bothSchemes(page: Page, name: string, snapshot: (page: Page, name: string) => Promise<void>): Promise<void> {
  await page.emulateMedia({ colorScheme: 'light' })
  await snapshot(page, name)
  await page.emulateMedia({ colorScheme: 'dark' })
  await snapshot(page, `${name}-dark`)
  await page.emulateMedia({ colorScheme: 'light' })
}
