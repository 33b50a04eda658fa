// Which rows the people tab lists, and the small rules its actions share.
import type { MemberInfo, ProviderStatus, SignerView } from '../../lib/records'

const isFormer = (signer: SignerView): boolean => !!signer.valid_until || !!signer.revoked_at

export function currentSigners(signers: SignerView[]): SignerView[] {
  return signers.filter((signer) => !isFormer(signer))
}

export function formerSigners(signers: SignerView[]): SignerView[] {
  return signers.filter(isFormer)
}

/** Active account members whose e-mail no signer carries (compared in lower case). */
export function activeMembersWithoutSigner(members: MemberInfo[], signers: SignerView[]): MemberInfo[] {
  const known = new Set(signers.filter((s) => s.email).map((s) => (s.email as string).toLowerCase()))
  return members.filter((member) => member.status === 'active' && !known.has(member.email.toLowerCase()))
}

/** The account id of the member with this e-mail (lower case compared), or null. */
export function memberIdFor(members: MemberInfo[], email: string): string | null {
  const wanted = email.toLowerCase()
  return members.find((member) => member.email.toLowerCase() === wanted)?.id ?? null
}

/** The GitLab connection of this device can act for the repository's host. */
export function providerUsable(provider: ProviderStatus | null | undefined): boolean {
  return !!provider?.connected && !!provider.host_matches
}
