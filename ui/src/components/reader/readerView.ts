// The reader's head: display status, verification pill and the metadata grid.
import { hasMessage, translate } from '../../i18n'
import { formatDate, shownDate } from '../../lib/dates'
import type { DocumentMeta, RefusedCommit, VerificationReport } from '../../lib/documentRecords'

/** The status word the reader shows: superseded wins over the stored status. */
export function displayStatus(meta: DocumentMeta, supersededBy: string | null): string | null {
  if (!meta.status) return null
  return supersededBy ? 'superseded' : meta.status
}

/** A status as the catalogue names it ("Released"); an unknown one as it is stored. */
export function statusLabel(status: string): string {
  const key = `tree.status.${status}`
  return hasMessage(key) ? translate(key) : status
}

/** The status as its catalogue label, then the version: "Released · v2.0". */
export function badgeText(status: string, version: string | null | undefined): string {
  const label = statusLabel(status)
  return version ? `${label} · v${version}` : label
}

/** The badge's colour: released green, a draft amber, in review brand, the rest muted. */
export function badgeTone(status: string | null): 'released' | 'draft' | 'review' | 'muted' {
  if (status === 'released') return 'released'
  if (status === 'draft') return 'draft'
  if (status === 'in_review') return 'review'
  return 'muted'
}

export type PillStyle = 'ok' | 'muted' | 'bad'

/** A roster entry as the views name it: its name, and its e-mail where it has one (a name alone
 *  does not tell two people apart). */
export function personName(name: string, email: string | null | undefined): string {
  return email ? `${name} <${email}>` : name
}

/** Who made a refused commit: unsigned, a key the trust list does not hold, or its entry. */
export function refusedSigner(change: RefusedCommit): string {
  if (!change.signed) return translate('people.refused.unsigned')
  if (change.signer === null) return translate('people.refused.signedByStranger')
  return translate('people.refused.signedBy', { name: personName(change.signer, change.email) })
}

// The core names the first change of main that breaks the signed chain in the report's detail.
const CHAIN_BREAK = /signed chain does not hold at ([0-9a-f]{7,64})\b/

const FAILURE_KEYS: Record<string, string> = {
  content_changed: 'verify.contentChanged',
  untrusted_signer: 'verify.untrustedSigner',
  bad_signature: 'verify.badSignature',
  unauthorized_role: 'verify.unauthorizedRole',
  signed_outside_validity: 'verify.signedOutsideValidity',
  signed_after_revocation: 'verify.signedAfterRevocation',
  missing_approvals: 'verify.missingApprovals',
}

/** The verification pill: its style, its text (parts joined by middle dots) and, where the core
 *  gave one, the technical detail for a closer look. */
export function verificationPill(report: VerificationReport): { style: PillStyle; text: string; detail?: string } {
  if (report.status === 'verified') {
    const parts = [translate('verify.verifiedBy', { name: personName(report.signer_name ?? '', report.signer_email) })]
    if (report.signed_at !== null && report.signed_at !== undefined) parts.push(formatDate(report.signed_at))
    if (report.identity_assurance === 'attested') parts.push(translate('verify.attested'))
    if (report.approver_names.length > 0) {
      parts.push(translate('verify.withApprovals', { names: report.approver_names.join(', ') }))
    }
    return { style: 'ok', text: parts.join(' · ') }
  }
  if (report.status === 'no_release') return { style: 'muted', text: translate('verify.unsigned') }
  const chainBreak = report.detail ? CHAIN_BREAK.exec(report.detail) : null
  if (report.status === 'untrusted_signer' && chainBreak) {
    return { style: 'bad', text: translate('verify.chainBroken', { commit: chainBreak[1].slice(0, 7) }), detail: report.detail ?? undefined }
  }
  return { style: 'bad', text: translate(FAILURE_KEYS[report.status] ?? 'verify.failed') }
}

const ALSO_APPROVED = /^(.*) \((\d{4}-\d{2}-\d{2})\)$/

export { shownDate }

export interface MetaField {
  key: string
  value: string
  first: boolean
  asset?: boolean
}

function lines(values: (string | null | undefined)[]): string {
  return values.filter((value): value is string => !!value).join('\n')
}

/** The three groups of the metadata grid, as label keys and shown values. */
export function metaFields(meta: DocumentMeta, status: string | null): MetaField[] {
  const dash = '—'
  const also = (meta.also_approved_by ?? []).map((entry) => {
    const match = ALSO_APPROVED.exec(entry)
    return match ? { name: match[1], date: match[2] } : { name: entry, date: dash }
  })
  const fields: MetaField[] = [
    { key: 'version', value: meta.version || dash, first: true },
    { key: 'status', value: status ? statusLabel(status) : dash, first: false },
    { key: 'author', value: meta.author || dash, first: false },
    { key: 'created', value: shownDate(meta.created) || dash, first: false },
    { key: 'approvedBy', value: lines([meta.approved_by, ...also.map((a) => a.name)]) || dash, first: true },
    {
      key: 'approvedAt',
      value: lines([shownDate(meta.approved_at), ...also.map((a) => shownDate(a.date))]) || dash,
      first: false,
    },
    { key: 'nextReview', value: shownDate(meta.next_review) || dash, first: false },
  ]
  const optional: MetaField[] = []
  if (meta.reviewed_by) optional.push({ key: 'reviewedBy', value: meta.reviewed_by, first: false })
  if (meta.reviewed_at) optional.push({ key: 'reviewedAt', value: shownDate(meta.reviewed_at) ?? '', first: false })
  if (meta.legacy_id) optional.push({ key: 'legacyId', value: meta.legacy_id, first: false })
  if (meta.imported_from) {
    const on = meta.imported_on ? ` (${shownDate(meta.imported_on)})` : ''
    optional.push({ key: 'importedFrom', value: meta.imported_from + on, first: false, asset: !!meta.imported_original })
  }
  if (optional.length > 0) optional[0].first = true
  return [...fields, ...optional]
}
