// A loopback server for the end-to-end tests: serves the built page unchanged, adds a test
// bridge script in place of the desktop shell's message handler, and hands every command to
// a real tarvo-invoke, one request at a time. The shell's own services ("shell:…") that
// exist only in the real window are answered here.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process'
import { readFile } from 'node:fs/promises'
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import { type AddressInfo } from 'node:net'
import path from 'node:path'
import { createInterface } from 'node:readline'

export interface RelayOptions {
  dist: string
  invoke: string
  configDir: string
  documentsDir: string
  /** More arguments for tarvo-invoke (for example its file dialog's answers). */
  invokeArgs?: string[]
}

export interface Relay {
  url: string
  /** The answer the next folder dialog gives (null: cancelled). */
  answerFolderDialog(folder: string | null): void
  /** Runs a command directly, as the page would. */
  call(cmd: string, args?: object): Promise<{ ok?: unknown; error?: unknown }>
  /** The names of the commands the page sent, in order. */
  commands: string[]
  /** Replaces the core's answer to one command with the given one (the test's own). */
  override(cmd: string, answer: ((args: Record<string, unknown>) => unknown) | null): void
  close(): Promise<void>
}

// Generous: a sanitised debug core opens a 2,000-document repository in several seconds.
const ANSWER_TIMEOUT_MS = 60_000
const SLOW_ANSWER_MS = 10_000
const STOP_TIMEOUT_MS = 30_000

function commandName(request: string): string {
  try {
    return String((JSON.parse(request) as { cmd?: unknown }).cmd)
  } catch {
    return 'request'
  }
}

// Repository images come from the relay under /__asset/ in place of the shell's scheme.
const BRIDGE = `
window.tarvoAssetOrigin = '/__asset'
window.webkit = { messageHandlers: { tarvo: { postMessage: async (message) => {
  const response = await fetch('/__bridge', { method: 'POST', body: message })
  return response.text()  // as the shell answers: the JSON text, parsed by the page
} } } }
`

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
}

// The page's policy as the shell sends it, with the relay's own origin for the bridge.
const POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob:",
  "font-src 'self' data:",
  "connect-src 'self'",
  "object-src 'none'",
  "frame-src 'none'",
  "base-uri 'self'",
  "form-action 'none'",
].join('; ')

class Invoker {
  private child!: ChildProcessWithoutNullStreams
  private waiting: ((line: string | null) => void) | null = null
  private queue: Promise<unknown> = Promise.resolve()

  constructor(
    private readonly program: string,
    private readonly configDir: string,
    private readonly extraArgs: string[] = [],
  ) {
    this.start()
  }

  private start(): void {
    this.child = spawn(this.program, ['--config-dir', this.configDir, '--credential-store', 'memory', ...this.extraArgs])
    this.child.stderr.on('data', () => undefined)
    const lines = createInterface({ input: this.child.stdout })
    lines.on('line', (line) => {
      const waiter = this.waiting
      this.waiting = null
      waiter?.(line)
    })
    this.child.on('exit', () => {
      const waiter = this.waiting
      this.waiting = null
      waiter?.(null)
    })
  }

  /** One request, answered by one line; requests queue behind each other. */
  run(request: string): Promise<string> {
    const next = this.queue.then(
      () =>
        new Promise<string>((resolve) => {
          const started = Date.now()
          const timer = setTimeout(() => {
            console.log(`[relay] ${commandName(request)}: no answer in ${ANSWER_TIMEOUT_MS} ms, tarvo-invoke restarted`)
            // A late answer must never pair with the next request: start afresh.
            this.waiting = null
            this.child.kill('SIGKILL')
            this.start()
            resolve(JSON.stringify({ error: 'relay: tarvo-invoke did not answer in time' }))
          }, ANSWER_TIMEOUT_MS)
          this.waiting = (line) => {
            clearTimeout(timer)
            // A slow command is what a timed-out test needs to name.
            const took = Date.now() - started
            if (took > SLOW_ANSWER_MS) console.log(`[relay] ${commandName(request)}: answered in ${took} ms`)
            resolve(line ?? JSON.stringify({ error: 'relay: tarvo-invoke ended' }))
          }
          this.child.stdin.write(request + '\n')
        }),
    )
    this.queue = next.catch(() => undefined)
    return next
  }

  stop(): Promise<void> {
    return new Promise((resolve) => {
      if (this.child.exitCode !== null) return resolve()
      // A core that does not finish its last command in time is stopped, not waited for.
      const timer = setTimeout(() => {
        console.log('[relay] tarvo-invoke did not end after its input closed; killed')
        this.child.kill('SIGKILL')
      }, STOP_TIMEOUT_MS)
      this.child.on('exit', () => {
        clearTimeout(timer)
        resolve()
      })
      this.child.stdin.end()
    })
  }
}

function body(request: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = []
    request.on('data', (chunk: Buffer) => chunks.push(chunk))
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')))
    request.on('error', reject)
  })
}

export async function startRelay(options: RelayOptions): Promise<Relay> {
  const invoker = new Invoker(options.invoke, options.configDir, options.invokeArgs)
  const folderAnswers: (string | null)[] = []
  const commands: string[] = []
  const overrides = new Map<string, (args: Record<string, unknown>) => unknown>()

  function shellService(name: string, args: Record<string, unknown>): unknown {
    switch (name) {
      case 'path.resolve_directory':
        return { ok: options.documentsDir }
      case 'path.join':
        return { ok: path.join(...((args.paths as string[]) ?? [])) }
      case 'dialog.open':
        return { ok: folderAnswers.length > 0 ? folderAnswers.shift() : null }
      case 'window.start_dragging':
      case 'window.toggle_maximize':
      case 'opener.open_url':
        return { ok: null }
      default:
        return { error: `shell operation ${name} is not available` }
    }
  }

  async function command(cmd: string, args: object): Promise<{ ok?: unknown; error?: unknown }> {
    const line = await invoker.run(JSON.stringify({ cmd, args }))
    return JSON.parse(line) as { ok?: unknown; error?: unknown }
  }

  async function bridge(text: string): Promise<unknown> {
    const newline = text.indexOf('\n')
    const name = newline < 0 ? text : text.slice(0, newline)
    const argsText = newline < 0 ? '{}' : text.slice(newline + 1)
    if (argsText.includes('\n')) return { error: 'relay: a request holds a raw line feed' }
    const args = JSON.parse(argsText) as Record<string, unknown>
    commands.push(name)
    if (name.startsWith('shell:')) return shellService(name.slice(6), args)
    const override = overrides.get(name)
    if (override) return { ok: override(args) }
    const answer = (await command(name, args)) as { ok_bytes?: string }
    // Raw bytes reach the page as the shell hands them over.
    if (typeof answer.ok_bytes === 'string') return { bytes: answer.ok_bytes }
    return answer
  }

  async function serve(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const url = new URL(request.url ?? '/', 'http://127.0.0.1')
    if (request.method === 'POST' && url.pathname === '/__bridge') {
      const answer = await bridge(await body(request))
      response.writeHead(200, { 'content-type': 'application/json' })
      response.end(JSON.stringify(answer))
      return
    }
    if (url.pathname.startsWith('/__asset/')) {
      // Like the shell: only regular files inside a folder named assets.
      const file = path.normalize(decodeURIComponent(url.pathname.slice('/__asset'.length)))
      if (path.basename(path.dirname(file)) !== 'assets') {
        response.writeHead(403)
        response.end()
        return
      }
      try {
        const bytes = await readFile(file)
        response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' })
        response.end(bytes)
      } catch {
        response.writeHead(404)
        response.end()
      }
      return
    }
    if (url.pathname === '/__test/bridge.js') {
      response.writeHead(200, { 'content-type': TYPES['.js'] })
      response.end(BRIDGE)
      return
    }
    let file = path.normalize(url.pathname).replace(/^([/\\])+/, '')
    if (file === '' || !TYPES[path.extname(file)]) file = 'index.html'
    let content: Buffer
    try {
      content = await readFile(path.join(options.dist, file))
    } catch {
      file = 'index.html'
      content = await readFile(path.join(options.dist, file))
    }
    const headers: Record<string, string> = { 'content-type': TYPES[path.extname(file)] }
    if (file === 'index.html') {
      headers['content-security-policy'] = POLICY
      // The bridge runs before the page's own module script.
      content = Buffer.from(
        content.toString('utf8').replace('<head>', '<head>\n    <script src="/__test/bridge.js"></script>'),
      )
    }
    response.writeHead(200, headers)
    response.end(content)
  }

  const server: Server = createServer((request, response) => {
    serve(request, response).catch((failure: unknown) => {
      response.writeHead(500)
      response.end(String(failure))
    })
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address() as AddressInfo

  return {
    url: `http://127.0.0.1:${port}/`,
    answerFolderDialog: (folder) => void folderAnswers.push(folder),
    call: command,
    commands,
    override: (cmd, answer) => void (answer ? overrides.set(cmd, answer) : overrides.delete(cmd)),
    close: async () => {
      // The page may still hold a connection open (keep-alive, or a request queued behind a
      // slow command): close them all rather than wait for the browser to let go.
      const closed = new Promise<void>((resolve) => server.close(() => resolve()))
      server.closeAllConnections()
      await closed
      await invoker.stop()
    },
  }
}
