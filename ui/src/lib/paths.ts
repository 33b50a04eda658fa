// Path pieces as the views show them.

/** The last non-empty piece of a path, "/" and "\" both separating; the whole path when
 *  nothing is left. Names the open repository and the chosen parent folder. */
export function lastPathSegment(path: string): string {
  const pieces = path.split(/[\\/]/).filter((piece) => piece !== '')
  return pieces.length > 0 ? pieces[pieces.length - 1] : path
}
