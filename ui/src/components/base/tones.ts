// The names the shared pieces accept; each maps to a class of styles/base.css.

/** A state's colour: ok success, warn warning, danger, brand, proof (verified), muted. */
export type Tone = 'ok' | 'warn' | 'danger' | 'brand' | 'proof' | 'muted'
