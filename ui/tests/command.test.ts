import { afterEach, describe, expect, it, vi } from 'vitest'
import { callCommand, toErrorCode } from '../src/lib/command'

function installBridge(answer: (message: string) => Promise<unknown>) {
  const postMessage = vi.fn(answer)
  window.webkit = { messageHandlers: { tarvo: { postMessage } } }
  return postMessage
}

afterEach(() => {
  delete window.webkit
})

describe('callCommand', () => {
  it('sends the name and the JSON arguments, and resolves with the result', async () => {
    const post = installBridge(async () => ({ ok: { doc_id: 'POL-001', drafts: [] } }))
    await expect(callCommand('open_repository', { path: '/q "m\ns' })).resolves.toEqual({
      doc_id: 'POL-001',
      drafts: [],
    })
    const [message] = post.mock.calls[0]
    const newline = message.indexOf('\n')
    expect(message.slice(0, newline)).toBe('open_repository')
    expect(JSON.parse(message.slice(newline + 1))).toEqual({ path: '/q "m\ns' })
  })

  it('sends an empty object when the command takes no arguments', async () => {
    const post = installBridge(async () => ({ ok: null }))
    await expect(callCommand('app_locale')).resolves.toBeNull()
    expect(post.mock.calls[0][0]).toBe('app_locale\n{}')
  })

  it('resolves with the bytes of a command that answers raw bytes', async () => {
    installBridge(async () => ({ bytes: 'AP8Q' }))
    await expect(callCommand('read_import_file', { path: '/x' })).resolves.toEqual(new Uint8Array([0, 255, 16]))
  })

  it('rejects with the error text of a failed command', async () => {
    installBridge(async () => ({ error: 'provider_denied: 403 Forbidden' }))
    await expect(callCommand('sync_now', { repoPath: '/q' })).rejects.toBe('provider_denied: 403 Forbidden')
  })

  it.each([
    ['a result', '{"ok":{"doc_id":"POL-001","n":[1,2]}}', { doc_id: 'POL-001', n: [1, 2] }],
    ['no result', '{"ok":null}', null],
    ['bytes', '{"bytes":"AP8Q"}', new Uint8Array([0, 255, 16])],
  ])('parses %s the shell answers as JSON text', async (_label, text, expected) => {
    installBridge(async () => text)
    await expect(callCommand('core_version')).resolves.toEqual(expected)
  })

  it('rejects with the error text of a failure the shell answers as JSON text', async () => {
    installBridge(async () => '{"error":"no_identity"}')
    await expect(callCommand('core_version')).rejects.toBe('no_identity')
  })

  it.each([
    ['a rejected post', () => Promise.reject(new TypeError('bridge broke'))],
    ['a malformed answer', () => Promise.resolve('ok')],
    ['an empty answer', () => Promise.resolve(undefined)],
    ['an answer text that is no object', () => Promise.resolve('"ok"')],
    ['a cut-off answer text', () => Promise.resolve('{"ok":{"doc')],
  ])('fails with a non-text for %s, which reads as unknown', async (_label, answer) => {
    installBridge(answer)
    const failure = await callCommand('core_version').catch((e: unknown) => e)
    expect(typeof failure).not.toBe('string')
    expect(toErrorCode(failure)).toBe('unknown')
  })

  it('joins an answer the shell hands over in parts, asking for each part in order', async () => {
    const text = '{"ok":{"title":"Prüfung – 8,000 rows"}}'
    const parts = [text.slice(0, 12), text.slice(12, 25), text.slice(25)]
    const post = installBridge(async (message) => {
      if (!message.startsWith('shell:answer_part\n')) return '{"parts":{"id":7,"count":3}}'
      const { id, index } = JSON.parse(message.slice(message.indexOf('\n') + 1))
      return id === 7 ? parts[index] : undefined
    })
    await expect(callCommand('core_version')).resolves.toEqual({ title: 'Prüfung – 8,000 rows' })
    expect(post.mock.calls.slice(1).map(([message]) => message)).toEqual([0, 1, 2].map(
      (index) => `shell:answer_part\n{"id":7,"index":${index}}`,
    ))
  })

  it('fails as unknown when a part of an answer is missing', async () => {
    installBridge(async (message) => (message.startsWith('shell:') ? Promise.reject(new Error('no such part')) : '{"parts":{"id":1,"count":2}}'))
    expect(toErrorCode(await callCommand('core_version').catch((e: unknown) => e))).toBe('unknown')
  })

  it('resolves an answer that came after one in parts only once that one is whole', async () => {
    let releasePart: (text: string) => void = () => {}
    installBridge(async (message) => {
      if (message.startsWith('open_repository')) return '{"parts":{"id":1,"count":1}}'
      if (message.startsWith('shell:answer_part')) return new Promise<string>((resolve) => (releasePart = resolve))
      return '{"ok":"later"}'
    })
    const order: string[] = []
    const first = callCommand('open_repository', { path: '/q' }).then(() => order.push('first'))
    const second = callCommand('core_version').then(() => order.push('second'))
    await new Promise((resolve) => setTimeout(resolve, 10))
    expect(order).toEqual([])
    releasePart('{"ok":{"documents":[]}}')
    await Promise.all([first, second])
    expect(order).toEqual(['first', 'second'])
  })

  it('fails as unknown outside the desktop shell', async () => {
    const failure = await callCommand('core_version').catch((e: unknown) => e)
    expect(toErrorCode(failure)).toBe('unknown')
  })
})

describe('toErrorCode', () => {
  it.each([
    ['git_failed', 'git_failed'],
    ['', ''],
    [new Error('git_failed'), 'unknown'],
    [null, 'unknown'],
    [undefined, 'unknown'],
    [42, 'unknown'],
    [{ error: 'git_failed' }, 'unknown'],
  ])('%j gives %j', (failure, code) => {
    expect(toErrorCode(failure)).toBe(code)
  })
})
