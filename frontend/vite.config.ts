import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The origin of the product's web service (usage metrics). The native build passes the same
// value it compiles into the content-security policy.
const metricsOrigin = process.env.QUIBEX_METRICS_ORIGIN ?? "https://quibex.example.com";

export default defineConfig({
  plugins: [react()],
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
  },
});
