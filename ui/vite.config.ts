import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The page is served by the desktop shell from memory under a strict content-security
// policy: no inline scripts, no eval. Messages are compiled by our own small compiler
// (src/i18n/compile.ts), so vue-i18n's runtime build ships without its message compiler.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  resolve: { alias: [{ find: /^vue-i18n$/, replacement: 'vue-i18n/dist/vue-i18n.runtime.mjs' }] },
  define: {
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    __VUE_I18N_FULL_INSTALL__: 'false',
    __VUE_I18N_LEGACY_API__: 'false',
    __INTLIFY_PROD_DEVTOOLS__: 'false',
    __INTLIFY_JIT_COMPILATION__: 'true',
    __INTLIFY_DROP_MESSAGE_COMPILER__: 'true',
  },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Every script is a file of its own, so that the shell can list its hash in the policy.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    cache: false,
    // The suite runs beside the C++ tests; a loaded machine must not turn slowness into failures.
    testTimeout: 30_000,
  },
})
