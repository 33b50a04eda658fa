// The message texts use two constructs only: "{name}" puts in a named value, and "|" separates
// plural forms. They are turned into message functions here, once per text, so that the page
// ships vue-i18n's runtime without its general message compiler (a tokenizer and parser for a
// syntax these tables do not use) and compiles nothing heavier than a split on its first paint.
// Anything else in a text is literal: the tables are checked against vue-i18n's own compiler.
import type { MessageCompiler, MessageContext, MessageFunction } from 'vue-i18n'

/** A piece of one form: literal text, or the name of a value to put in. */
type Piece = string | { name: string }

const placeholder = /\{([A-Za-z_][A-Za-z0-9_]*)\}/g

function pieces(form: string): Piece[] {
  const out: Piece[] = []
  let at = 0
  for (const match of form.matchAll(placeholder)) {
    const start = match.index ?? 0
    if (start > at) out.push(form.slice(at, start))
    out.push({ name: match[1] })
    at = start + match[0].length
  }
  if (at < form.length) out.push(form.slice(at))
  return out
}

// The context's own ways of turning a value into text and of joining the pieces, which its
// public type leaves out: with them a text reads exactly as vue-i18n would make it.
type Context = MessageContext<string> & {
  interpolate(value: unknown): unknown
  normalize(values: unknown[]): unknown
}

function render(ctx: Context, form: readonly Piece[]): string {
  return ctx.normalize(form.map((piece) => (typeof piece === 'string' ? piece : ctx.interpolate(ctx.named(piece.name))))) as string
}

const compiled = new Map<string, MessageFunction<string>>()

/** The message function of a text; the same text gives the same function. */
export const compileMessage: MessageCompiler<string, string | unknown> = (source) => {
  const text = typeof source === 'string' ? source : ''
  const known = compiled.get(text)
  if (known) return known
  // Spaces around a separator belong to it, as in vue-i18n's own syntax.
  const forms = text.includes('|') ? text.split('|').map((form) => pieces(form.trim())) : [pieces(text)]
  const message = ((ctx: Context) =>
    render(ctx, forms.length === 1 ? forms[0] : (ctx.plural(forms as unknown as string[]) as unknown as Piece[]))) as MessageFunction<string>
  compiled.set(text, message)
  return message
}
