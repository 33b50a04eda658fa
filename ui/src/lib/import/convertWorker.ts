// Runs the file conversion off the page's thread: a long Word file must not stop the window
// from drawing the wizard's progress.
import { convertFile } from './convert'

export interface ConvertRequest {
  id: number
  name: string
  title: string
  hint: string
  bytes: Uint8Array
}

self.onmessage = async (event: MessageEvent<ConvertRequest>) => {
  const { id, name, title, hint, bytes } = event.data
  try {
    self.postMessage({ id, result: await convertFile(name, title, hint, bytes) })
  } catch (failure) {
    self.postMessage({ id, failure: String(failure) })
  }
}
