// Package store keeps items.
package store
