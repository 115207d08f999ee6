import { widget } from './lib';
import fmt from './util.js';
import React from 'react';
const helpers = require('./lib/helpers');
export * from './types';

export function main(): void {
  widget(fmt(helpers.one()));
}
