// Repository images are loaded by the web view from the shell's asset scheme: the absolute
// file path, percent-encoded segment by segment. A platform that serves them elsewhere (the
// test bridge) names its own origin in `window.tarvoAssetOrigin`.

declare global {
  interface Window {
    tarvoAssetOrigin?: string
  }
}

const DEFAULT_ORIGIN = 'tarvo-asset://localhost'

/** The address from which the web view may load the local file at `path`. */
export function assetAddress(path: string): string {
  const origin = typeof window.tarvoAssetOrigin === 'string' ? window.tarvoAssetOrigin : DEFAULT_ORIGIN
  const encoded = path
    .split('/')
    .map((segment) => encodeURIComponent(segment))
    .join('/')
  return origin + (encoded.startsWith('/') ? encoded : `/${encoded}`)
}
