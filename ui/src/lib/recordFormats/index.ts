// The fixed record layouts the wizards write and read back.
export * from './text'
export * from './lines'
export * from './review'
export * from './audit'
export * from './capa'
export * from './kind'
