import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const require = createRequire(import.meta.url)

// The fonts are OFL-licensed: their licence texts travel with them in assets/,
// and a banner on the style sheet (added after minification, which drops
// comments) names them.
const FONT_LICENCES = {
  'assets/OFL-Barlow.txt': '@fontsource/barlow/LICENSE',
  'assets/OFL-Barlow-Condensed.txt': '@fontsource/barlow-condensed/LICENSE',
}

function fontLicences() {
  return {
    name: 'k7r-font-licences',
    apply: 'build',
    generateBundle(_options, bundle) {
      for (const [fileName, source] of Object.entries(FONT_LICENCES)) {
        this.emitFile({ type: 'asset', fileName, source: readFileSync(require.resolve(source)) })
      }
      const banner =
        '/*! Fonts: Barlow and Barlow Condensed, SIL Open Font License 1.1, see ' +
        Object.keys(FONT_LICENCES).map((name) => '/' + name).join(' and ') + ' */\n'
      for (const asset of Object.values(bundle)) {
        if (asset.type === 'asset' && asset.fileName.endsWith('.css')) {
          asset.source = banner + asset.source
        }
      }
    },
  }
}

export default defineConfig({
  base: '/',
  plugins: [
    // Absolute picture paths stay as they are: they name files of public/ that
    // the native side serves from the bundle root.
    vue({ template: { transformAssetUrls: { includeAbsolute: false } } }),
    fontLicences(),
  ],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    // The native bundle serves every asset by path: no data: URLs.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: 'index.html',
        splashscreen: 'splashscreen.html',
      },
    },
  },
  preview: {
    host: '127.0.0.1',
    strictPort: true,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.js'],
  },
})
