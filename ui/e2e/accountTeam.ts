// A company team for the end-to-end tests: the HTTPS company remote, the stateful account
// service beside it, and devices of their own (settings, documents, application and data
// folders) whose relays run the testing driver that trusts the service's test issuer. The
// administrator's company is made through the core.
import { spawn } from 'node:child_process'
import { existsSync } from 'node:fs'
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { ok, today } from './documents'
import { dist, invoke } from './fixtures'
import { startHttpsRemote, type HttpsRemote } from './httpsRemote'
import { startRelay, type Relay } from './relay'

const here = path.dirname(new URL(import.meta.url).pathname)
const invokeTesting = process.env.TARVO_INVOKE_TESTING ?? path.resolve(here, '../../build/app/tools/tarvo-invoke-testing')
const SERVICE = path.resolve(here, '../../scripts/account-service')

export interface AccountTeam {
  remote: HttpsRemote
  /** The account service's folder: its database and mailbox. */
  accounts: string
  /** The latest sign-in code mailed to the address. */
  lastCode(email: string): Promise<string>
  device(name: string): Promise<Relay>
  /** Ends the devices' relays, the service and the remote. */
  close(): Promise<void>
}

export async function startAccountTeam(root: string): Promise<AccountTeam> {
  await rm(root, { recursive: true, force: true })
  const serverDir = path.join(root, 'server')
  const remote = await startHttpsRemote(serverDir)
  const accounts = path.join(root, 'accounts')
  await mkdir(accounts, { recursive: true })
  const service = spawn('python3', [SERVICE, '--dir', accounts, '--cert', path.join(serverDir, 'server.pem'), '--key', path.join(serverDir, 'server.key'), '--ca', remote.ca], {
    stdio: ['ignore', 'pipe', 'ignore'],
  })
  const serviceUrl = await new Promise<string>((resolve, reject) => {
    createInterface({ input: service.stdout! }).once('line', (line) => resolve(line.trim()))
    service.once('exit', () => reject(new Error('the account service did not start')))
  })
  const issuer = (await readFile(path.join(accounts, 'issuer.pub'), 'utf8')).trim()
  const program = existsSync(invokeTesting) ? invokeTesting : invoke
  const relays: Relay[] = []
  return {
    remote,
    accounts,
    async lastCode(email) {
      const lines = (await readFile(path.join(accounts, 'mailbox.jsonl'), 'utf8')).trim().split('\n').map((line) => JSON.parse(line))
      return lines.filter((mail) => mail.to === email && mail.kind === 'code').at(-1).code
    },
    // The companies folder a join fills lies in the device's own data folder.
    async device(name) {
      const home = path.join(root, name)
      await mkdir(path.join(home, 'Documents'), { recursive: true })
      await mkdir(path.join(home, 'config'), { recursive: true })
      await mkdir(path.join(home, 'xdg'), { recursive: true })
      const settings = path.join(home, 'settings.json')
      await writeFile(settings, JSON.stringify({ ca_file: remote.ca, account_service: serviceUrl, trusted_issuer_keys: [issuer], data_home: path.join(home, 'data') }))
      const saved = process.env.XDG_CONFIG_HOME
      process.env.XDG_CONFIG_HOME = path.join(home, 'xdg')
      try {
        const relay = await startRelay({ dist, invoke: program, configDir: path.join(home, 'config'), documentsDir: path.join(home, 'Documents'), invokeArgs: ['--test-settings', settings] })
        relays.push(relay)
        return relay
      } finally {
        if (saved === undefined) delete process.env.XDG_CONFIG_HOME
        else process.env.XDG_CONFIG_HOME = saved
      }
    },
    async close() {
      await Promise.all(relays.map((relay) => relay.close()))
      service.kill('SIGKILL')
      remote.close()
    },
  }
}

/** The administrator's company through the core: a new QMS on the remote, accounts bound and
 *  signed in, the shared team access stored. */
export async function foundCompany(team: AccountTeam, admin: Relay, repo: string, company: string, name: string, email: string): Promise<void> {
  await ok(admin, 'create_repository', { path: repo, companyName: company, yourName: name })
  await ok(admin, 'connect_remote', { repoPath: repo, url: team.remote.url, username: team.remote.user, token: team.remote.token })
  await ok(admin, 'enable_accounts', { repoPath: repo, email, locale: 'en' })
  await ok(admin, 'verify_login_code', { repoPath: repo, email, code: await team.lastCode(email) })
  await ok(admin, 'store_shared_credential', { repoPath: repo, url: team.remote.url, username: team.remote.user, secret: team.remote.token })
}

/** A join through the core; answers the joined folder, opened on that device. */
export async function joinThroughCore(team: AccountTeam, device: Relay, email: string, locale = 'en'): Promise<string> {
  await ok(device, 'join_request_code', { email, locale })
  await ok(device, 'join_verify_code', { email, code: await team.lastCode(email) })
  const folder = await ok<string>(device, 'join_company', { today })
  await ok(device, 'open_repository', { path: folder })
  return folder
}
