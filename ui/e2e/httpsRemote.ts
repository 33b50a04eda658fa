// A company remote for the end-to-end tests: `git http-backend` behind HTTPS on 127.0.0.1
// (the core's own test server), with a test CA made here by openssl, basic auth against one
// user:token line, and a git command line that trusts the CA for the test's own checks.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process'
import { existsSync } from 'node:fs'
import { mkdir, rm, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { dist, invoke } from './fixtures'
import { startRelay, type Relay } from './relay'

const here = path.dirname(new URL(import.meta.url).pathname)
const SERVER = path.resolve(here, '../../core/tests/fixtures/remote/git_https_server.py')
const invokeTesting = process.env.TARVO_INVOKE_TESTING ?? path.resolve(here, '../../build/app/tools/tarvo-invoke-testing')

export interface HttpsRemote {
  url: string
  user: string
  token: string
  ca: string
  /** The remote's own git, for looking at what arrived. */
  git(...args: string[]): string
  close(): void
}

function openssl(...args: string[]): void {
  execFileSync('openssl', args, { stdio: 'ignore' })
}

export async function startHttpsRemote(dir: string): Promise<HttpsRemote> {
  await mkdir(dir, { recursive: true })
  const file = (name: string) => path.join(dir, name)
  await writeFile(file('san.ext'), 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\n')
  const curve = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes']
  openssl('req', '-x509', ...curve, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2', '-subj', '/CN=tarvo e2e CA')
  openssl('req', ...curve, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=127.0.0.1')
  openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'), '-CAcreateserial',
    '-out', file('server.pem'), '-days', '2', '-extfile', file('san.ext'))
  const user = 'qms-bot'
  const token = 'tok-e2e-remote'
  await writeFile(file('auth'), `${user}:${token}\n`)
  const bare = file('company.git')
  execFileSync('git', ['init', '-q', '--bare', '-b', 'main', bare])
  execFileSync('git', ['-C', bare, 'config', 'http.receivepack', 'true'])

  const server: ChildProcess = spawn('python3', [SERVER, '--root', dir, '--cert', file('server.pem'), '--key', file('server.key'), '--auth', file('auth')], {
    stdio: ['ignore', 'pipe', 'ignore'],
  })
  const port = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: server.stdout! })
    lines.once('line', (line) => resolve(line.trim()))
    server.once('exit', () => reject(new Error('the HTTPS remote did not start')))
  })
  return {
    url: `https://127.0.0.1:${port}/company.git`,
    user,
    token,
    ca: file('ca.pem'),
    git: (...args) => execFileSync('git', ['-C', bare, ...args], { encoding: 'utf8' }).trim(),
    close: () => void server.kill('SIGKILL'),
  }
}

/** A device of its own under `root` (fresh Documents and config folders) beside a new HTTPS
 *  remote: its relay runs the testing driver, which trusts the remote's test CA (else the
 *  plain driver). */
export async function startRemoteDevice(root: string): Promise<{ remote: HttpsRemote; relay: Relay; documents: string }> {
  await rm(root, { recursive: true, force: true })
  const documents = path.join(root, 'Documents')
  await mkdir(documents, { recursive: true })
  await mkdir(path.join(root, 'config'))
  const remote = await startHttpsRemote(path.join(root, 'server'))
  await writeFile(path.join(root, 'settings.json'), JSON.stringify({ ca_file: remote.ca }))
  const relay = await startRelay({
    dist, invoke: existsSync(invokeTesting) ? invokeTesting : invoke, configDir: path.join(root, 'config'),
    documentsDir: documents, invokeArgs: ['--test-settings', path.join(root, 'settings.json')],
  })
  return { remote, relay, documents }
}
