import { describe, expect, it } from 'vitest';
import { characterCount, lengthCounter, lengthProblem, yearProblem } from './fieldRules';

describe('length rules, counted as the backend counts', () => {
  it.each<[string, string, number, string]>([
    ['within the limit', 'a'.repeat(100), 100, ''],
    ['one over', 'a'.repeat(101), 100, 'Customer name must be at most 100 characters long (now 101).'],
    ['a long paste', 'b'.repeat(130), 100, 'Customer name must be at most 100 characters long (now 130).'],
    ['white space around does not count', `  ${'a'.repeat(100)}\t `, 100, ''],
    ['an emoji is one character', '🚚'.repeat(100), 100, ''],
    [
      'accented letters',
      'é'.repeat(101),
      100,
      'Customer name must be at most 100 characters long (now 101).',
    ],
  ])('%s', (_name, text, max, problem) => {
    expect(lengthProblem('Customer name', text, max)).toBe(problem);
  });

  it('counts characters, not UTF-16 units', () => {
    expect(characterCount('🚚Łódź')).toBe(5);
  });

  it.each<[number, string]>([
    [0, ''],
    [63, ''],
    [64, '64 / 80'],
    [80, '80 / 80'],
    [95, '95 / 80'],
  ])('a counter for %i characters of 80: %j', (count, counter) => {
    expect(lengthCounter('x'.repeat(count), 80)).toBe(counter);
  });
});

describe('the year', () => {
  it.each<[string, string]>([
    ['', ''],
    ['2021', ''],
    ['202', 'Year: four digits, for example 2021.'],
    ['20211', 'Year: four digits, for example 2021.'],
    ['20a1', 'Year: four digits, for example 2021.'],
    [' 2021', 'Year: four digits, for example 2021.'],
  ])('%j', (year, problem) => {
    expect(yearProblem(year)).toBe(problem);
  });
});
