// The converter as the wizard calls it: in a worker of its own, fetched on the first file;
// where no worker can start, in the page itself (the same code, only on the page's thread).
import type { ConvertResult } from './convert'
import type { ConvertRequest } from './convertWorker'

type Answer = { id: number; result: ConvertResult } | { id: number; failure: string }
type Convert = (name: string, title: string, hint: string, bytes: Uint8Array) => Promise<ConvertResult>

let chosen: Promise<Convert> | null = null

function inPage(): Promise<Convert> {
  return import('./convert').then((module) => module.convertFile)
}

function inWorker(): Promise<Convert> {
  return new Promise((resolve) => {
    let worker: Worker
    try {
      worker = new Worker(new URL('./convertWorker.ts', import.meta.url), { type: 'module' })
    } catch {
      resolve(inPage())
      return
    }
    let next = 0
    const waiting = new Map<number, { resolve: (result: ConvertResult) => void; reject: (failure: Error) => void }>()
    worker.onmessage = (event: MessageEvent<Answer>) => {
      const entry = waiting.get(event.data.id)
      waiting.delete(event.data.id)
      if (!entry) return
      if ('result' in event.data) entry.resolve(event.data.result)
      else entry.reject(new Error(event.data.failure))
    }
    const convert: Convert = (name, title, hint, bytes) =>
      new Promise((done, fail) => {
        const id = next++
        waiting.set(id, { resolve: done, reject: fail })
        const request: ConvertRequest = { id, name, title, hint, bytes }
        worker.postMessage(request)
      })
    // A worker that cannot load its script reports an error instead of an answer: a probe
    // tells the two apart before the first real file is sent.
    worker.onerror = () => {
      worker.terminate()
      for (const entry of waiting.values()) entry.reject(new Error('the converter did not start'))
      waiting.clear()
      resolve(inPage())
    }
    convert('probe.txt', 'probe', 'probe', new Uint8Array()).then(
      () => {
        worker.onerror = null
        resolve(convert)
      },
      () => resolve(inPage()),
    )
  })
}

/** Converts one file (see `convertFile`); the converter loads on the first call. */
export async function convertFile(name: string, title: string, hint: string, bytes: Uint8Array): Promise<ConvertResult> {
  chosen ??= typeof Worker === 'undefined' ? inPage() : inWorker()
  const convert = await chosen
  return convert(name, title, hint, bytes)
}
