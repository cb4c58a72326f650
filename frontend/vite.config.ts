import { defineConfig } from "vitest/config";
import type { Plugin } from "vite";
import react from "@vitejs/plugin-react";

/**
 * Every screen's text takes the Latin subset of Inter (digits, punctuation, names), Chinese text
 * included. Fetched with the page, the font is ready for the first layout instead of being found
 * by it, which would hold the first screen back by the font's load and a second layout.
 */
function preloadFirstFont(): Plugin {
  return {
    name: "quibex-preload-first-font",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, context) {
        const font = Object.keys(context.bundle ?? {}).find((name) =>
          /(^|\/)inter-latin-wght-normal-[^/]*\.woff2$/.test(name),
        );
        if (!font) throw new Error("the Latin subset of Inter is not among the built assets");
        return [
          {
            tag: "link",
            attrs: {
              rel: "preload",
              href: `/${font}`,
              as: "font",
              type: "font/woff2",
              crossorigin: "",
            },
            injectTo: "head",
          },
        ];
      },
    },
  };
}

// The origin of the product's web service (usage metrics). The native build passes the same
// value it compiles into the content-security policy.
const metricsOrigin = process.env.QUIBEX_METRICS_ORIGIN ?? "https://quibex.example.com";

export default defineConfig({
  plugins: [react(), preloadFirstFont()],
  define: {
    __QUIBEX_METRICS_ORIGIN__: JSON.stringify(metricsOrigin),
  },
  build: {
    // The policy blocks data: fonts and scripts; every asset must be a file of its own.
    assetsInlineLimit: 0,
    emptyOutDir: true,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["src/testing/setup.ts"],
  },
});
