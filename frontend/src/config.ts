// The product's own web service; the native side's content-security policy admits exactly
// this origin for connections.
export const METRICS_ORIGIN: string = __QUIBEX_METRICS_ORIGIN__;
export const TELEMETRY_ENDPOINT = `${METRICS_ORIGIN}/api/telemetry`;
