// Document labels, initials, roles and country names as the views show and compare them.

export const roleOrder = ['reader', 'author', 'reviewer', 'approver', 'admin'] as const
export type Role = (typeof roleOrder)[number]

/** "<id> — <title>", or the id alone without a title. */
export function docLabel(id: string, title: string | null | undefined): string {
  return title ? `${id} — ${title}` : id
}

/** The upper-cased first letters of a name's first two words ("" for an empty name). */
export function initials(name: string): string {
  return name
    .split(/\s+/)
    .filter((piece) => piece !== '')
    .slice(0, 2)
    .map((piece) => (Array.from(piece)[0] ?? '').toUpperCase())
    .join('')
}

/** reader 0 … admin 4; any other role, and none, 0. */
export function roleRank(role: string | null | undefined): number {
  const rank = roleOrder.indexOf(role as Role)
  return rank < 0 ? 0 : rank
}

export const canAuthor = (role: string | null | undefined): boolean => roleRank(role) >= 1
export const canApprove = (role: string | null | undefined): boolean => roleRank(role) >= 3
export const canManage = (role: string | null | undefined): boolean => roleRank(role) >= 4

/** The region's name in the given language, the code itself when the platform has none, and
 *  "" for a code that is not two characters. */
export function countryName(code: string, language: string): string {
  const region = code.trim().toUpperCase()
  if (region.length !== 2) return ''
  try {
    return new Intl.DisplayNames([language], { type: 'region', fallback: 'code' }).of(region) ?? region
  } catch {
    return region
  }
}
