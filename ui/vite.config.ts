import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The page is served by the desktop shell from memory under a strict content-security
// policy: no inline scripts, no eval. vue-i18n compiles messages without eval (JIT).
export default defineConfig({
  plugins: [vue()],
  base: '/',
  define: {
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    __VUE_I18N_FULL_INSTALL__: 'false',
    __VUE_I18N_LEGACY_API__: 'false',
    __INTLIFY_PROD_DEVTOOLS__: 'false',
    __INTLIFY_JIT_COMPILATION__: 'true',
    __INTLIFY_DROP_MESSAGE_COMPILER__: 'false',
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
