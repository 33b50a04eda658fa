// The converter's prebuilt browser bundle has the same interface as the package's main module.
declare module 'mammoth/mammoth.browser.js' {
  import mammoth from 'mammoth'
  export default mammoth
}
