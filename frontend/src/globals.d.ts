declare const __QUIBEX_METRICS_ORIGIN__: string;
