// The connection tab's summary rules: days left on the team access and what needs attention.
import type { ProtectionStatus } from '../../lib/records'

export type Protection = { kind: 'unknown' } | { kind: 'missing' } | { kind: 'known'; status: ProtectionStatus }
export type Attention = 'none' | 'history' | 'token-manual' | 'token-failed'

const DAY_MS = 86_400_000
const CALENDAR_DATE = /^\d{4}-\d{2}-\d{2}$/

/** Whole days from now to the expiry, rounded down (negative when past); a calendar date
 *  counts as its midnight UTC. None without a readable expiry. */
export function daysLeftOf(expiresAt: string | null, nowMs: number): number | null {
  if (!expiresAt) return null
  const instant = Date.parse(CALENDAR_DATE.test(expiresAt) ? `${expiresAt}T00:00:00Z` : expiresAt)
  if (Number.isNaN(instant)) return null
  return Math.floor((instant - nowMs) / DAY_MS)
}

export function attentionOf(state: {
  hasRemote: boolean
  adminOnline: boolean
  daysLeft: number | null
  providerManaged: boolean
  providerUsable: boolean
  protectionMissing: boolean
}): Attention {
  if (!state.hasRemote || !state.adminOnline) return 'none'
  if (state.daysLeft !== null && state.daysLeft <= 30) {
    return state.providerManaged && state.providerUsable ? 'token-failed' : 'token-manual'
  }
  if (state.protectionMissing && state.providerUsable) return 'history'
  return 'none'
}
